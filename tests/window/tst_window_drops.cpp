// Drops on the main window, synthesized as Qt delivers them: an application bundle dropped on the
// window or on any of its fields fills "Application Selection", a package dropped on the output
// field fills the output path, and anything else is refused without a box.

#include "main_window.h"
#include "modal_answerer.h"
#include "test_files.h"
#include "window_probe.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// What a drag carries: file URLs under `root` (a name starting with "http" is a remote URL
// instead), or text alone when `text` is set.
std::unique_ptr<QMimeData> drag_of(const QString& root, const QStringList& names, const QString& text = QString())
{
    auto mime = std::make_unique<QMimeData>();
    if (!text.isEmpty()) {
        mime->setText(text);
        return mime;
    }
    QList<QUrl> urls;
    for (const QString& name : names)
        urls.append(name.startsWith(QLatin1String("http")) ? QUrl(name)
                                                           : QUrl::fromLocalFile(root + QLatin1Char('/') + name));
    mime->setUrls(urls);
    return mime;
}

// Enters, moves over and drops on `target` as the drag machinery does; returns whether the
// target accepted the drag when it entered.
bool drag_and_drop(QWidget* target, const QMimeData* mime)
{
    const QPoint centre = target->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    const bool accepted = enter.isAccepted();
    if (!accepted)
        return false; // Qt sends nothing more to a widget that refused the drag
    QDragMoveEvent move(centre, Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(centre), Qt::CopyAction | Qt::LinkAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

} // namespace

class TestWindowDrops : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drops_data();
    void drops();
    void text_dragged_into_a_field_stays_text();

private:
    QTemporaryDir scratch;
};

void TestWindowDrops::initTestCase()
{
    QVERIFY(scratch.isValid());
    make_bundle(scratch.filePath(QStringLiteral("Hello World.app")));
    make_directory(scratch.filePath(QStringLiteral("Other.app")));
    make_directory(scratch.filePath(QStringLiteral("Plain folder")));
    make_directory(scratch.filePath(QStringLiteral("Bundled.pkg"))); // an old bundle-style package
    write_file(scratch.filePath(QStringLiteral("Hello.pkg")), "xar!");
    write_file(scratch.filePath(QStringLiteral("NotABundle.app")), "a file");
    write_file(scratch.filePath(QStringLiteral("notes.txt")), "text");
}

void TestWindowDrops::drops_data()
{
    QTest::addColumn<QString>("target"); // "window" or a field's object name
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("app_path"); // what the fields hold afterwards, relative to the scratch folder
    QTest::addColumn<QString>("output_path");

    const QString app = QStringLiteral("Hello World.app");
    const QString pkg = QStringLiteral("Hello.pkg");
    QTest::newRow("bundle on the window") << "window" << QStringList{app} << app << QString();
    QTest::newRow("bundle on the app field") << "app_path_edit" << QStringList{app} << app << QString();
    QTest::newRow("bundle on another field") << "package_id_edit" << QStringList{app} << app << QString();
    QTest::newRow("bundle on the output field") << "output_path_edit" << QStringList{app} << app << QString();
    QTest::newRow("bundle with a trailing slash")
        << "window" << QStringList{app + QLatin1Char('/')} << app << QString();
    QTest::newRow("package on the output field") << "output_path_edit" << QStringList{pkg} << QString() << pkg;
    QTest::newRow("bundle-style package on the output field")
        << "output_path_edit" << QStringList{QStringLiteral("Bundled.pkg")} << QString() << "Bundled.pkg";
    QTest::newRow("package on the window") << "window" << QStringList{pkg} << QString() << QString();
    QTest::newRow("package on the app field") << "app_path_edit" << QStringList{pkg} << QString() << QString();
    QTest::newRow("file named .app") << "window" << QStringList{QStringLiteral("NotABundle.app")} << QString()
                                     << QString();
    QTest::newRow("plain folder") << "app_path_edit" << QStringList{QStringLiteral("Plain folder")} << QString()
                                  << QString();
    QTest::newRow("other file on the output field")
        << "output_path_edit" << QStringList{QStringLiteral("notes.txt")} << QString() << QString();
    QTest::newRow("two bundles") << "window" << QStringList{app, QStringLiteral("Other.app")} << QString() << QString();
    QTest::newRow("remote bundle") << "window" << QStringList{QStringLiteral("https://example.org/Hello.app")}
                                   << QString() << QString();
}

void TestWindowDrops::drops()
{
    QFETCH(QString, target);
    QFETCH(QStringList, names);
    QFETCH(QString, app_path);
    QFETCH(QString, output_path);

    MainWindow window;
    QWidget* receiver = target == QLatin1String("window") ? static_cast<QWidget*>(&window)
                                                          : widget_of<QLineEdit>(&window, qPrintable(target));
    auto* app_field = widget_of<QLineEdit>(&window, "app_path_edit");
    auto* output_field = widget_of<QLineEdit>(&window, "output_path_edit");
    auto* id_field = widget_of<QLineEdit>(&window, "package_id_edit");
    const QString id_before = id_field->text();

    ModalAnswerer answerer;
    const auto mime = drag_of(scratch.path(), names);
    const bool taken = drag_and_drop(receiver, mime.get());
    QCoreApplication::processEvents();

    const auto full = [this](const QString& name) { return name.isEmpty() ? QString() : scratch.filePath(name); };
    QCOMPARE(taken, !app_path.isEmpty() || !output_path.isEmpty());
    QCOMPARE(app_field->text(), full(app_path));
    QCOMPARE(output_field->text(), full(output_path));
    QCOMPARE(id_field->text(), id_before); // no path pasted as text
    QCOMPARE(answerer.seen().size(), 0);
}

// A text drag is not ours: a field takes it as it always has.
void TestWindowDrops::text_dragged_into_a_field_stays_text()
{
    MainWindow window;
    auto* version = widget_of<QLineEdit>(&window, "version_edit");
    version->clear();
    const auto mime = drag_of(QString(), {}, QStringLiteral("2.0.0"));
    QVERIFY(drag_and_drop(version, mime.get()));
    QCOMPARE(version->text(), QStringLiteral("2.0.0"));
    QVERIFY(widget_of<QLineEdit>(&window, "app_path_edit")->text().isEmpty());
}

QTEST_MAIN(TestWindowDrops)
#include "tst_window_drops.moc"
