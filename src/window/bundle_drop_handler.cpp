#include "bundle_drop_handler.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

std::optional<DroppedPath> dropped_path(const QMimeData* mime)
{
    if (mime == nullptr || !mime->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return std::nullopt;
    // A bundle dropped from a file manager may come with a trailing slash.
    QString path = urls.first().toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.endsWith(QLatin1String(".app")) && QFileInfo(path).isDir())
        return DroppedPath{DroppedPath::Kind::Application, path};
    if (path.endsWith(QLatin1String(".pkg")))
        return DroppedPath{DroppedPath::Kind::Package, path};
    return std::nullopt;
}

BundleDropHandler::BundleDropHandler(QWidget* window, QLineEdit* application_field, QLineEdit* output_field)
    : QObject(window), application_field(application_field), output_field(output_field)
{
    window->setAcceptDrops(true);
    window->installEventFilter(this);
    // A text field takes URL drops as text of its own; every field of the window is watched so
    // that a bundle dropped on any of them goes to the application field instead.
    for (QLineEdit* field : window->findChildren<QLineEdit*>())
        field->installEventFilter(this);
}

QLineEdit* BundleDropHandler::field_for(const QObject* watched, const DroppedPath& dropped) const
{
    switch (dropped.kind) {
    case DroppedPath::Kind::Application: return application_field;
    case DroppedPath::Kind::Package: return watched == output_field ? output_field : nullptr;
    }
    return nullptr;
}

bool BundleDropHandler::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);

    // QDragEnterEvent and QDragMoveEvent are QDropEvents too.
    auto* drop = static_cast<QDropEvent*>(event);
    if (!drop->mimeData()->hasUrls())
        return QObject::eventFilter(watched, event); // text: the fields' own handling

    const std::optional<DroppedPath> dropped = dropped_path(drop->mimeData());
    QLineEdit* field = dropped ? field_for(watched, *dropped) : nullptr;
    if (field == nullptr) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        field->setText(dropped->path);
    return true;
}
