#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal boxes and file dialogs that the code under test opens with Qt's static
// QMessageBox / QFileDialog functions. Each dialog that comes up is recorded and answered by the
// next queued answer; a dialog with no answer left is rejected (Escape), and counted as unexpected.
class ModalAnswerer : public QObject {
    Q_OBJECT

public:
    struct Seen {
        QString kind; // "QMessageBox" or "QFileDialog"
        QString title;
        QString text;
        QString detailed_text;
        Qt::TextFormat text_format = Qt::AutoText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        QList<int> button_roles;
        bool has_parent = false;
        QObject* parent = nullptr;
        // file dialogs
        QString directory; // the folder the dialog opened in
        QString selected_file; // the name it proposed (save dialogs)
        QStringList name_filters;
        bool accept_save = false;
    };

    ModalAnswerer();
    ~ModalAnswerer() override;

    // Queue the answers, in the order the dialogs will come.
    void press(QMessageBox::StandardButton button);
    void press_escape();
    void choose_file(const QString& path); // a file dialog returns `path`
    // Selects `path` in a file dialog and presses its accept button, as a user would (the dialog
    // may refuse or walk into a folder).
    void accept_file(const QString& path);
    void cancel_file_dialog();
    // Runs `action` while the dialog is open (it may inspect the application state), then presses `button`.
    void press_after(QMessageBox::StandardButton button, std::function<void()> action);

    const QList<Seen>& seen() const { return seen_dialogs; }
    int unexpected() const { return unexpected_dialogs; }
    int pending() const { return answers.size(); }

private:
    struct Answer {
        enum class Kind { Press, Escape, ChooseFile, AcceptFile, Cancel } kind;
        QMessageBox::StandardButton button = QMessageBox::NoButton;
        QString path;
        std::function<void()> action;
    };

    void poll();

    QTimer timer;
    QList<Answer> answers;
    QList<Seen> seen_dialogs;
    QPointer<QWidget> last_handled;
    int unexpected_dialogs = 0;
};
