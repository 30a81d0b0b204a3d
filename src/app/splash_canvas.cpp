#include "splash_canvas.h"

#include "app_constants.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QStringList>

#include <stdexcept>

namespace {

const QColor CANVAS_COLOUR(20, 20, 20);
const QColor TEXT_COLOUR(255, 255, 255);

const QString FONT_FAMILY = QStringLiteral("Courier");
constexpr int TITLE_POINT_SIZE = 38;
constexpr int SMALL_POINT_SIZE = 14;

constexpr int SKULL_LEFT = 250;
constexpr int SKULL_FIRST_BASELINE = 250;
constexpr int SKULL_LINE_STEP = 25;

QPixmap plain_canvas()
{
    QPixmap canvas(SPLASH_WIDTH, SPLASH_HEIGHT);
    if (canvas.isNull())
        throw std::runtime_error("cannot create an 800 x 600 canvas");
    canvas.fill(CANVAS_COLOUR);
    return canvas;
}

// The band of the canvas between two rows, both inclusive, over the canvas's whole width.
QRect band(const QPixmap& canvas, int top, int bottom)
{
    QRect rect = canvas.rect();
    rect.setTop(top);
    rect.setBottom(bottom);
    return rect;
}

void begin_painting(QPainter& painter, QPixmap& canvas)
{
    if (!painter.begin(&canvas))
        throw std::runtime_error("cannot paint on the splash canvas");
}

void draw_title(QPainter& painter, const QPixmap& canvas)
{
    painter.setPen(TEXT_COLOUR);
    painter.setFont(QFont(FONT_FAMILY, TITLE_POINT_SIZE, QFont::Bold));
    painter.drawText(band(canvas, 40, 100), Qt::AlignCenter, APP_NAME);
}

void draw_footer(QPainter& painter, const QRect& footer_band)
{
    painter.setPen(TEXT_COLOUR);
    painter.setFont(QFont(FONT_FAMILY, SMALL_POINT_SIZE, QFont::Bold));
    painter.drawText(footer_band, Qt::AlignCenter, ORG_NAME);
}

// The skull drawn on the program's own canvas, one text run per line; the leading spaces place
// the visible characters.
const QStringList& skull_art()
{
    static const QStringList lines = {
        QStringLiteral("        ___________      "), QStringLiteral("       /           \\    "),
        QStringLiteral("      |  O       O  |   "),  QStringLiteral("      |      ^      |   "),
        QStringLiteral("      |   \\_____/   |   "), QStringLiteral("       \\_         _/    "),
        QStringLiteral("         |_______|      "),
    };
    return lines;
}

void draw_skull(QPainter& painter)
{
    painter.setFont(QFont(FONT_FAMILY, SMALL_POINT_SIZE));
    const QStringList& lines = skull_art();
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QPoint(SKULL_LEFT, SKULL_FIRST_BASELINE + SKULL_LINE_STEP * i), lines[i]);
}

QPixmap fitted(const QPixmap& image)
{
    if (image.width() == SPLASH_WIDTH && image.height() == SPLASH_HEIGHT)
        return image;
    QPixmap scaled = image.scaled(SPLASH_WIDTH, SPLASH_HEIGHT, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        throw std::runtime_error("cannot scale the splash image");
    return scaled;
}

} // namespace

QPixmap image_canvas(const QString& image_path)
{
    const QPixmap image(image_path);
    QPixmap canvas = image.isNull() ? plain_canvas() : fitted(image);

    QPainter painter;
    begin_painting(painter, canvas);
    draw_title(painter, canvas);
    draw_footer(painter, band(canvas, canvas.height() - 100, canvas.height() - 50));
    painter.end();
    return canvas;
}

QPixmap drawn_canvas()
{
    QPixmap canvas = plain_canvas();

    QPainter painter;
    begin_painting(painter, canvas);
    draw_title(painter, canvas);
    draw_skull(painter);
    draw_footer(painter, band(canvas, canvas.height() - 50, canvas.height()));
    painter.end();
    return canvas;
}
