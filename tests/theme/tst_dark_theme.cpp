#include "dark_theme.h"
#include "main_window.h"
#include "window_probe.h"

#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using Declarations = std::vector<std::pair<QString, QString>>;

struct Rule {
    QString selectors;
    Declarations declarations;
};

// The text of a style sheet with these rules, laid out as the program writes it: each rule's
// selectors, then one indented "name: value;" line per declaration, then the closing brace.
QString sheet_text(const std::vector<Rule>& rules)
{
    QString text;
    for (const Rule& rule : rules) {
        text += rule.selectors + QStringLiteral(" {\n");
        for (const auto& [name, value] : rule.declarations)
            text += QStringLiteral("    ") + name + QStringLiteral(": ") + value + QStringLiteral(";\n");
        text += QStringLiteral("}\n");
    }
    return text;
}

// Where on a widget a colour is read.
enum class Spot { TopEdge, LeftEdge, InsideLeft, InsideRight, NearTop, Corner };

QPoint point_of(Spot spot, const QSize& size)
{
    switch (spot) {
    case Spot::TopEdge: return {size.width() / 2, 0};
    case Spot::LeftEdge: return {0, size.height() / 2};
    case Spot::InsideLeft: return {4, size.height() / 2};
    case Spot::InsideRight: return {size.width() - 8, size.height() / 2};
    case Spot::NearTop: return {size.width() / 2, 2};
    case Spot::Corner: return {1, 1};
    }
    return {};
}

QWidget* part_of(MainWindow& window, const QString& name)
{
    if (name == QLatin1String("central"))
        return window.centralWidget();
    if (name == QLatin1String("first group box"))
        return window.findChildren<QGroupBox*>().value(0);
    if (name == QLatin1String("log label")) {
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->text() == QLatin1String("Build Log:"))
                return label;
        return nullptr;
    }
    return window.findChild<QWidget*>(name);
}

QColor colour_at(QWidget* widget, Spot spot)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(point_of(spot, image.size()));
}

// The lightest pixel of a widget: the colour of its text on a dark background.
QColor lightest_colour(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    QColor lightest(Qt::black);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() > lightest.lightness())
                lightest = image.pixelColor(x, y);
    return lightest;
}

void show_and_wait(MainWindow& window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // The first field takes the focus when the window activates; park it on a button so that
    // every field shows its resting look.
    auto* parking = widget_of<QPushButton>(&window, "check_btn");
    parking->setFocus();
    QTRY_VERIFY(parking->hasFocus());
}

} // namespace

Q_DECLARE_METATYPE(Spot)

class DarkThemeTest : public QObject {
    Q_OBJECT

private slots:
    void sheet_has_its_rules_in_order();
    void sheet_belongs_to_the_main_window_only();
    void rendered_colours_data();
    void rendered_colours();
    void text_is_light_grey_data();
    void text_is_light_grey();
    void focus_lights_only_line_edits_and_combo_box_data();
    void focus_lights_only_line_edits_and_combo_box();
    void buttons_under_pointer_and_pressed();
    void check_box_indicator_shows_its_frame_and_mark();
};

void DarkThemeTest::sheet_has_its_rules_in_order()
{
    const std::vector<Rule> expected = {
        {"QMainWindow, QWidget", {{"background-color", "#1e1e1e"}, {"color", "#e0e0e0"}}},
        {"QGroupBox",
         {{"border", "2px solid #3d3d3d"},
          {"border-radius", "5px"},
          {"margin-top", "10px"},
          {"padding-top", "10px"},
          {"font-weight", "bold"}}},
        {"QGroupBox::title",
         {{"color", "#e0e0e0"}, {"subcontrol-origin", "margin"}, {"left", "10px"}, {"padding", "0 5px 0 5px"}}},
        {"QLineEdit, QTextEdit, QComboBox",
         {{"background-color", "#2d2d2d"},
          {"border", "1px solid #3d3d3d"},
          {"border-radius", "3px"},
          {"padding", "5px"},
          {"color", "#e0e0e0"}}},
        {"QLineEdit:focus, QComboBox:focus", {{"border", "1px solid #5a5a5a"}}},
        {"QPushButton",
         {{"background-color", "#3d3d3d"},
          {"border", "1px solid #5a5a5a"},
          {"border-radius", "3px"},
          {"padding", "8px"},
          {"color", "#e0e0e0"}}},
        {"QPushButton:hover", {{"background-color", "#4d4d4d"}}},
        {"QPushButton:pressed", {{"background-color", "#2d2d2d"}}},
        {"QCheckBox", {{"color", "#e0e0e0"}}},
        {"QCheckBox::indicator, QGroupBox::indicator",
         {{"width", "14px"},
          {"height", "14px"},
          {"border", "1px solid #5a5a5a"},
          {"border-radius", "3px"},
          {"background-color", "#2d2d2d"}}},
        {"QCheckBox::indicator:checked, QGroupBox::indicator:checked", {{"image", "url(:/cratemoor/check_mark.png)"}}},
        {"QLabel", {{"color", "#e0e0e0"}}},
        {"QProgressBar",
         {{"border", "1px solid #3d3d3d"},
          {"border-radius", "3px"},
          {"text-align", "center"},
          {"background-color", "#2d2d2d"}}},
        {"QProgressBar::chunk", {{"background-color", "#5a5a5a"}}},
    };

    // Line by line, so that a difference names the rule and declaration it is in.
    const QStringList actual = DARK_THEME_STYLE_SHEET.split(QLatin1Char('\n'));
    const QStringList wanted = sheet_text(expected).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < std::max(actual.size(), wanted.size()); ++i)
        QCOMPARE(actual.value(i, QStringLiteral("<missing>")), wanted.value(i, QStringLiteral("<none>")));
}

void DarkThemeTest::sheet_belongs_to_the_main_window_only()
{
    MainWindow window;
    QCOMPARE(window.styleSheet(), DARK_THEME_STYLE_SHEET);
    QCOMPARE(qApp->styleSheet(), QString());
}

void DarkThemeTest::rendered_colours_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<Spot>("spot");
    QTest::addColumn<QColor>("colour");

    const QColor window_grey("#1e1e1e"), field_grey("#2d2d2d"), border_grey("#3d3d3d"), button_border("#5a5a5a");
    QTest::newRow("window background") << "central" << Spot::Corner << window_grey;
    QTest::newRow("label background") << "log label" << Spot::Corner << window_grey;
    QTest::newRow("check box background") << "sign_checkbox" << Spot::InsideRight << window_grey;
    QTest::newRow("group box frame") << "first group box" << Spot::LeftEdge << border_grey;
    QTest::newRow("line edit fill") << "app_path_edit" << Spot::InsideRight << field_grey;
    QTest::newRow("line edit border") << "app_path_edit" << Spot::TopEdge << border_grey;
    QTest::newRow("disabled line edit fill") << "sign_identity_edit" << Spot::InsideRight << field_grey;
    QTest::newRow("disabled line edit border") << "sign_identity_edit" << Spot::TopEdge << border_grey;
    QTest::newRow("combo box fill") << "install_combo" << Spot::NearTop << field_grey;
    QTest::newRow("combo box border") << "install_combo" << Spot::TopEdge << border_grey;
    QTest::newRow("log fill") << "log_text" << Spot::InsideRight << field_grey;
    QTest::newRow("log border") << "log_text" << Spot::TopEdge << border_grey;
    QTest::newRow("button fill") << "build_btn" << Spot::InsideLeft << border_grey;
    QTest::newRow("button border") << "build_btn" << Spot::TopEdge << button_border;
    QTest::newRow("small button fill") << "browse_app_btn" << Spot::InsideLeft << border_grey;
    QTest::newRow("progress bar border") << "progress_bar" << Spot::TopEdge << border_grey;
}

void DarkThemeTest::rendered_colours()
{
    QFETCH(QString, widget);
    QFETCH(Spot, spot);
    QFETCH(QColor, colour);

    MainWindow window;
    show_and_wait(window);
    QWidget* part = part_of(window, widget);
    QVERIFY(part != nullptr);
    QCOMPARE(colour_at(part, spot).name(), colour.name());
}

void DarkThemeTest::text_is_light_grey_data()
{
    QTest::addColumn<QString>("widget");
    QTest::newRow("label") << "log label";
    QTest::newRow("check box") << "sign_checkbox";
    QTest::newRow("button") << "build_btn";
    QTest::newRow("line edit") << "version_edit";
}

void DarkThemeTest::text_is_light_grey()
{
    QFETCH(QString, widget);

    MainWindow window;
    show_and_wait(window);
    QWidget* part = part_of(window, widget);
    QVERIFY(part != nullptr);
    QCOMPARE(lightest_colour(part).name(), QStringLiteral("#e0e0e0"));
}

void DarkThemeTest::focus_lights_only_line_edits_and_combo_box_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QColor>("focused_border");

    QTest::newRow("line edit") << "app_path_edit" << QColor("#5a5a5a");
    QTest::newRow("combo box") << "install_combo" << QColor("#5a5a5a");
    QTest::newRow("build log") << "log_text" << QColor("#3d3d3d");
}

void DarkThemeTest::focus_lights_only_line_edits_and_combo_box()
{
    QFETCH(QString, widget);
    QFETCH(QColor, focused_border);

    MainWindow window;
    show_and_wait(window);
    QWidget* part = part_of(window, widget);
    QVERIFY(part != nullptr);
    QCOMPARE(colour_at(part, Spot::TopEdge).name(), QStringLiteral("#3d3d3d"));

    part->setFocus();
    QTRY_VERIFY(part->hasFocus());
    QCOMPARE(colour_at(part, Spot::TopEdge).name(), focused_border.name());
}

void DarkThemeTest::buttons_under_pointer_and_pressed()
{
    MainWindow window;
    show_and_wait(window);
    auto* button = widget_of<QPushButton>(&window, "inspect_btn");
    // The form scrolls inside the window: the button is brought into view first.
    qobject_cast<QScrollArea*>(window.centralWidget())->ensureWidgetVisible(button);

    QTest::mouseMove(button, QPoint(4, button->height() / 2));
    QTRY_VERIFY(button->underMouse());
    QCOMPARE(colour_at(button, Spot::InsideLeft).name(), QStringLiteral("#4d4d4d"));

    button->setDown(true);
    QCOMPARE(colour_at(button, Spot::InsideLeft).name(), QStringLiteral("#2d2d2d"));
}

// The indicator must stand out from the window's #1e1e1e: a #5a5a5a frame round a #2d2d2d
// square, and a light check mark inside it only while checked.
void DarkThemeTest::check_box_indicator_shows_its_frame_and_mark()
{
    MainWindow window;
    show_and_wait(window);
    auto* box = widget_of<QCheckBox>(&window, "sign_checkbox");
    box->setChecked(false);
    const QImage unchecked = box->grab().toImage();
    // The indicator sits at the left, centred vertically: find its frame on the middle row.
    const int middle = unchecked.height() / 2;
    int frame = -1;
    for (int x = 0; x < unchecked.width() / 2 && frame < 0; ++x)
        if (unchecked.pixelColor(x, middle).name() == QLatin1String("#5a5a5a"))
            frame = x;
    QVERIFY2(frame >= 0, "no indicator frame on the check box's middle row");
    const QPoint centre(frame + 8, middle);
    QCOMPARE(unchecked.pixelColor(centre).name(), QStringLiteral("#2d2d2d"));

    box->setChecked(true);
    const QImage checked = box->grab().toImage();
    int lightest = 0;
    for (int y = middle - 6; y <= middle + 6; ++y)
        for (int x = frame + 1; x < frame + 15; ++x)
            lightest = std::max(lightest, checked.pixelColor(x, y).lightness());
    QVERIFY2(lightest > QColor("#a0a0a0").lightness(), "no check mark inside the checked indicator");
}

QTEST_MAIN(DarkThemeTest)
#include "tst_dark_theme.moc"
