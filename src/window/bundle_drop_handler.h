#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QLineEdit;
class QMimeData;
class QWidget;

// What a drag carries, as far as the window's drops are concerned: one local folder whose name
// ends in ".app" (an application bundle) or one local path whose name ends in ".pkg" (a package).
struct DroppedPath {
    enum class Kind { Application, Package };
    Kind kind;
    QString path;
};

// The bundle or package a drag carries; none for anything else (several items, remote URLs,
// text, a plain file named "*.app", a folder of another name).
std::optional<DroppedPath> dropped_path(const QMimeData* mime);

// Takes the window's drops: an application bundle dropped anywhere on the window (its own area,
// or any of its text fields) fills the application field; a package dropped on the output field
// fills that field. Every other drag that carries URLs is refused quietly (no box, no text pasted
// into a field); plain text drags into the fields work as usual. Owned by the window.
class BundleDropHandler : public QObject {
    Q_OBJECT

public:
    BundleDropHandler(QWidget* window, QLineEdit* application_field, QLineEdit* output_field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The field a drop of `mime` onto `watched` fills, and the text it gets.
    QLineEdit* field_for(const QObject* watched, const DroppedPath& dropped) const;

    QLineEdit* application_field;
    QLineEdit* output_field;
};
