/*
 * Builds splash screens from temporary program directories and checks the resulting picture pixel
 * by pixel. Three outcomes are covered: a drawn canvas when there is no splash.png, a picture
 * fitted to 800 x 600 when there is one, and a plain dark canvas when the file cannot be loaded. A
 * fourth group makes the directory look-up fail and expects no splash and one printed line.
 * Standard output is captured only while the splash is built, and the checks on the picture run
 * after the capture has ended.
 */
#include "app_constants.h"
#include "ink.h"
#include "splash_screen.h"
#include "stdout_capture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSplashScreen>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// Every channel here and in the stripes is at most 90, and so is any blend of the two stripes, so
// the background never counts as ink at the default threshold of 150.
const QColor DARK_CANVAS(20, 20, 20);
// Two dark colours in one-pixel columns: a smooth scaling blends them, a plain copy keeps them.
const QColor STRIPE_A(0, 40, 90);
const QColor STRIPE_B(90, 0, 40);

constexpr int SKULL_TOP_ROW = 110; // below the title band
constexpr int SKULL_BOTTOM_ROW = 540; // above either footer band

// The seven lines of the skull, spelled character by character.
QStringList expected_skull()
{
    const auto spaces = [](int n) { return QString(n, QLatin1Char(' ')); };
    const auto underscores = [](int n) { return QString(n, QLatin1Char('_')); };
    // Trailing spaces leave no ink; the leading ones matter, because they set where the first
    // visible character of each line falls.
    return {
        spaces(8) + underscores(11) + spaces(6),
        spaces(7) + "/" + spaces(11) + "\\" + spaces(4),
        spaces(6) + "|" + spaces(2) + "O" + spaces(7) + "O" + spaces(2) + "|" + spaces(3),
        spaces(6) + "|" + spaces(6) + "^" + spaces(6) + "|" + spaces(3),
        spaces(6) + "|" + spaces(3) + "\\" + underscores(5) + "/" + spaces(3) + "|" + spaces(3),
        spaces(7) + "\\" + underscores(1) + spaces(9) + underscores(1) + "/" + spaces(4),
        spaces(9) + "|" + underscores(7) + "|" + spaces(6),
    };
}

// The skull as it should look: each line one text run from (250, 250 + 25 i), white Courier 14.
QImage reference_skull_canvas()
{
    // Same pixel format as the converted splash canvas, so that areas copied from both can be
    // compared directly. A new QImage holds undefined pixels until it is filled.
    QImage canvas(800, 600, QImage::Format_RGB32);
    canvas.fill(DARK_CANVAS);
    QPainter painter(&canvas);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Courier"), 14));
    const QStringList lines = expected_skull();
    // The y of drawText is the baseline, not the top of the text: the seven lines have their
    // baselines at 250, 275 and so on to 400.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(250, 250 + 25 * i), lines[i]);
    return canvas;
}

// Returns void because QVERIFY leaves the function with a plain return when it fails; the verify
// helpers below do so for the same reason.
void write_striped_image(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int x = 0; x < size.width(); ++x)
        for (int y = 0; y < size.height(); ++y)
            image.setPixelColor(x, y, x % 2 == 0 ? STRIPE_A : STRIPE_B);
    QVERIFY(image.save(path, "PNG"));
}

// The full-width band from row top to row bottom, both included: 40 and 100 give 61 rows.
QRect rows(const QImage& image, int top, int bottom)
{
    QRect band = image.rect();
    band.setTop(top);
    band.setBottom(bottom);
    return band;
}

struct Built {
    std::unique_ptr<QSplashScreen> splash;
    QByteArray printed;
};

// The splash is complete before take() runs, so printed holds whatever building it wrote. The
// capture is over when this returns, which lets callers use checks that may print.
Built build_splash_in(const QString& directory)
{
    StdoutCapture capture;
    auto splash = create_splash([directory] { return directory; });
    return {std::move(splash), capture.take()};
}

// A text centred in its band: ink inside the band, some of it exactly white, its middle on the
// canvas's middle column and near the band's middle row.
void verify_centred_text(const QImage& image, int top, int bottom, const char* what)
{
    const InkExtent ink = ink_in(image, rows(image, top, bottom));
    QVERIFY2(!ink.box.isNull(), what);
    // Light grey text would pass as ink too; an exactly white pixel shows that the pen was white.
    QVERIFY2(ink.pure_white > 0, what);
    const double middle_column = (ink.box.left() + ink.box.right()) / 2.0;
    // Columns count from 0, so the middle of an 800-pixel canvas is 399.5. Ink from column 300 to
    // 500 has its middle at 400 and is off by 0.5, well within the 6 allowed.
    QVERIFY2(qAbs(middle_column - (image.width() - 1) / 2.0) <= 6,
             qPrintable(QStringLiteral("%1 is centred at column %2").arg(what).arg(middle_column)));
    const double middle_row = (ink.box.top() + ink.box.bottom()) / 2.0;
    QVERIFY2(qAbs(middle_row - (top + bottom) / 2.0) <= 10,
             qPrintable(QStringLiteral("%1 is centred at row %2").arg(what).arg(middle_row)));
}

void verify_no_ink_outside(const QImage& image, const std::function<bool(const QPoint&)>& allowed)
{
    const QPoint stray = stray_ink(image, allowed);
    QVERIFY2(stray == QPoint(-1, -1), qPrintable(QStringLiteral("ink at (%1, %2)").arg(stray.x()).arg(stray.y())));
}

} // namespace

// Lets the look-up function travel as a test data column, which Qt Test stores by meta-type. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace and before the
// first use.
Q_DECLARE_METATYPE(ProgramDirectory)

class SplashCanvasTest : public QObject {
    Q_OBJECT

private slots:
    void drawn_canvas_without_image_file();
    // Qt Test calls the slot ending in _data first, then runs the slot of the same name once for
    // each row added there.
    void image_file_is_fitted_data();
    void image_file_is_fitted();
    void unloadable_image_file_gives_plain_canvas_data();
    void unloadable_image_file_gives_plain_canvas();
    void build_failure_prints_one_line_data();
    void build_failure_prints_one_line();
};

void SplashCanvasTest::drawn_canvas_without_image_file()
{
    QTemporaryDir program_dir;
    QVERIFY(program_dir.isValid());
    const Built built = build_splash_in(program_dir.path());

    QVERIFY(built.splash);
    QCOMPARE(built.printed, QByteArray());
    // The splash is handed back hidden; showing it is left to the caller.
    QVERIFY(!built.splash->isVisible());
    QVERIFY(built.splash->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    const QImage canvas = built.splash->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(canvas.size(), QSize(800, 600));
    QCOMPARE(canvas.pixelColor(0, 0), DARK_CANVAS);
    QCOMPARE(canvas.pixelColor(799, 599), DARK_CANVAS);

    verify_centred_text(canvas, 40, 100, "title");
    verify_centred_text(canvas, 550, 599, "footer");

    // Between the bands lies the skull and nothing else, pixel for pixel as it should be drawn.
    const QImage reference = reference_skull_canvas();
    const QRect middle = rows(canvas, SKULL_TOP_ROW, SKULL_BOTTOM_ROW);
    // Compares anti-aliased edges as well, so a shift of one pixel, another font size or another
    // colour fails here.
    QCOMPARE(canvas.copy(middle), reference.copy(middle));
    // Rows 101 to 109 and 541 to 549 belong to no band and must stay free of ink.
    verify_no_ink_outside(canvas, [](const QPoint& p) {
        return (p.y() >= 40 && p.y() <= 100) || (p.y() >= SKULL_TOP_ROW && p.y() <= SKULL_BOTTOM_ROW) || p.y() >= 550;
    });

    // Each line has ink near its baseline, none left of x = 250, and the leading spaces push the
    // visible characters right: a line starting with n spaces has no ink before n advances.
    const QFontMetrics metrics(QFont(QStringLiteral("Courier"), 14));
    const QStringList lines = expected_skull();
    for (int i = 0; i < lines.size(); ++i) {
        const int baseline = 250 + 25 * i;
        // The line's own 25 rows: tall glyphs reach about 17 rows above the baseline, and some
        // fonts put the underscore below their stated descent.
        const QRect slot(0, baseline - 17, 800, 25);
        const int faint = 40; // just above the canvas's 20
        const InkExtent ink = ink_in(canvas, slot, faint);
        QVERIFY2(!ink.box.isNull(), qPrintable(QStringLiteral("line %1 has no ink").arg(i)));
        // The pattern is anchored, so only the leading run is removed and inner spaces stay. The
        // first line has 25 characters, 17 remain, and leading is 8.
        const int leading
            = static_cast<int>(lines[i].size() - QString(lines[i]).remove(QRegularExpression("^ +")).size());
        // The one pixel of slack allows for a soft glyph edge. With a space 8 pixels wide, the
        // first line could start no further left than 250 + 64 - 1 = 313.
        QVERIFY2(ink.box.left() >= 250 + metrics.horizontalAdvance(QString(leading, QLatin1Char(' '))) - 1,
                 qPrintable(QStringLiteral("line %1 starts at x = %2").arg(i).arg(ink.box.left())));
    }
}

// The smaller of the two ratios to 800 x 600 scales both sides, which keeps the proportions. For
// 1000 x 500 these are 0.8 and 1.2, giving 800 x 400; 600 x 1200 is halved; 400 x 300 is enlarged
// to twice its size.
void SplashCanvasTest::image_file_is_fitted_data()
{
    QTest::addColumn<QSize>("image_size");
    QTest::addColumn<QSize>("splash_size");

    QTest::newRow("exactly 800 x 600") << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("wide 1000 x 500") << QSize(1000, 500) << QSize(800, 400);
    QTest::newRow("small 400 x 300") << QSize(400, 300) << QSize(800, 600);
    QTest::newRow("tall 600 x 1200") << QSize(600, 1200) << QSize(300, 600);
}

void SplashCanvasTest::image_file_is_fitted()
{
    QFETCH(QSize, image_size);
    QFETCH(QSize, splash_size);

    QTemporaryDir program_dir;
    QVERIFY(program_dir.isValid());
    write_striped_image(program_dir.filePath("splash.png"), image_size);
    const Built built = build_splash_in(program_dir.path());

    QVERIFY(built.splash);
    QCOMPARE(built.printed, QByteArray());
    const QImage canvas = built.splash->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(canvas.size(), splash_size);

    const int height = splash_size.height();
    verify_centred_text(canvas, 40, 100, "title");
    // The footer band is measured from the bottom edge, so it follows the fitted height: rows 300
    // to 350 on a canvas 400 high, 500 to 550 on one 600 high.
    verify_centred_text(canvas, height - 100, height - 50, "footer");
    verify_no_ink_outside(canvas, [height](const QPoint& p) {
        return (p.y() >= 40 && p.y() <= 100) || (p.y() >= height - 100 && p.y() <= height - 50);
    });

    // Away from the text the picture is the image: its stripes exactly when it keeps its size,
    // blended colours when it was scaled smoothly.
    const QImage untouched = canvas.copy(rows(canvas, height - 40, height - 1));
    bool blended = false;
    for (int x = 0; x < untouched.width(); ++x) {
        const QColor colour = untouched.pixelColor(x, 0);
        if (image_size == splash_size)
            QCOMPARE(colour, x % 2 == 0 ? STRIPE_A : STRIPE_B);
        // One column that matches neither stripe is enough. The final comparison works both ways:
        // a scaled picture must show such a column and an unscaled one must not.
        blended = blended || (colour != STRIPE_A && colour != STRIPE_B);
    }
    QCOMPARE(blended, image_size != splash_size);
}

void SplashCanvasTest::unloadable_image_file_gives_plain_canvas_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("is_directory");

    QTest::newRow("text file") << QByteArray("not a picture\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    // The length is given because the data holds zero bytes; without it the array would end at the
    // first of them, after 8 bytes instead of 16.
    QTest::newRow("truncated PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false;
    QTest::newRow("directory") << QByteArray() << true;
}

void SplashCanvasTest::unloadable_image_file_gives_plain_canvas()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, is_directory);

    QTemporaryDir program_dir;
    QVERIFY(program_dir.isValid());
    const QString path = program_dir.filePath("splash.png");
    if (is_directory) {
        QVERIFY(QDir().mkdir(path));
    } else {
        // The file object ends with this block, which closes the file and flushes the contents
        // before the splash is built.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    const Built built = build_splash_in(program_dir.path());

    QVERIFY(built.splash);
    QCOMPARE(built.printed, QByteArray());
    const QImage canvas = built.splash->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(canvas.size(), QSize(800, 600));
    QCOMPARE(canvas.pixelColor(0, 0), DARK_CANVAS);
    QCOMPARE(canvas.pixelColor(400, 300), DARK_CANVAS);
    QCOMPARE(canvas.pixelColor(799, 599), DARK_CANVAS);

    // The image case's bands, and no skull.
    verify_centred_text(canvas, 40, 100, "title");
    // This footer sits higher than the 550 to 599 of the drawn canvas: a splash.png that exists
    // but cannot be loaded still gets the image layout.
    verify_centred_text(canvas, 500, 550, "footer");
    verify_no_ink_outside(
        canvas, [](const QPoint& p) { return (p.y() >= 40 && p.y() <= 100) || (p.y() >= 500 && p.y() <= 550); });
}

void SplashCanvasTest::build_failure_prints_one_line_data()
{
    QTest::addColumn<ProgramDirectory>("program_directory");
    QTest::addColumn<QByteArray>("expected_output");

    QTest::newRow("directory unknown") << ProgramDirectory([] { return QString(); })
                                       << QByteArray("Splash error: the program's directory is unknown\n");
    // The return type must be spelled out: a lambda that only throws would be deduced as returning
    // void and could not stand in for a look-up that yields a string.
    QTest::newRow("look-up throws") << ProgramDirectory([]() -> QString {
        throw std::runtime_error("no such volume: /Volumes/Gone");
    }) << QByteArray("Splash error: no such volume: /Volumes/Gone\n");
    // An int carries no message, so a fixed text is expected, whereas the row above expects the
    // exception's own words after the prefix.
    QTest::newRow("look-up throws something else")
        << ProgramDirectory([]() -> QString { throw 42; })
        << QByteArray("Splash error: unexpected failure while building the splash screen\n");
}

void SplashCanvasTest::build_failure_prints_one_line()
{
    QFETCH(ProgramDirectory, program_directory);
    QFETCH(QByteArray, expected_output);

    StdoutCapture capture;
    const auto splash = create_splash(program_directory);
    // Ends the capture before the checks, so a failure report reaches the real standard output.
    const QByteArray printed = capture.take();

    QVERIFY(!splash);
    QCOMPARE(printed, expected_output);
}

QTEST_MAIN(SplashCanvasTest)
#include "tst_splash_canvas.moc"
