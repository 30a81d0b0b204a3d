#pragma once

#include <QPixmap>
#include <QString>

// The canvas the program draws itself, and the size every splash picture is fitted to.
inline constexpr int SPLASH_WIDTH = 800;
inline constexpr int SPLASH_HEIGHT = 600;

// The canvas of the splash when "splash.png" exists at `image_path`: the image fitted to
// 800 × 600 with its proportions kept (an image of exactly that size is used as it is), or a
// plain dark 800 × 600 canvas when the file does not load as an image; the program's name and
// the organisation's name are written over it. Throws std::runtime_error when it cannot paint.
QPixmap image_canvas(const QString& image_path);

// The canvas of the splash when there is no image file: dark, with the program's name, the
// skull and the organisation's name. Throws std::runtime_error when it cannot paint.
QPixmap drawn_canvas();
