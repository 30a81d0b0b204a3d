#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>

#include <algorithm>
#include <functional>

// Light text on a dark picture: a pixel counts as ink when all three channels are above the
// threshold. The default leaves out the faint edges of anti-aliased glyphs; a thin stroke such as
// an underscore may be all faint edge and needs a lower one.
constexpr int INK_THRESHOLD = 150;

inline bool is_ink(QRgb pixel, int threshold = INK_THRESHOLD)
{
    return std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > threshold;
}

inline bool is_pure_white(QRgb pixel)
{
    return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255;
}

// Where the ink of an area lies.
struct InkExtent {
    QRect box; // the smallest rectangle around every ink pixel (null when none)
    int pure_white = 0; // how many ink pixels are exactly white
};

inline InkExtent ink_in(const QImage& image, const QRect& area, int threshold = INK_THRESHOLD)
{
    InkExtent extent;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (!is_ink(pixel, threshold))
                continue;
            extent.box |= QRect(x, y, 1, 1);
            if (is_pure_white(pixel))
                ++extent.pure_white;
        }
    }
    return extent;
}

// The first ink pixel of the image outside the allowed areas, or (-1, -1) when there is none.
inline QPoint stray_ink(const QImage& image, const std::function<bool(const QPoint&)>& allowed)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (is_ink(image.pixel(x, y)) && !allowed(QPoint(x, y)))
                return QPoint(x, y);
    return QPoint(-1, -1);
}
