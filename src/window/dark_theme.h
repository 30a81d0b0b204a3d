#pragma once

#include <QString>

// The window's style sheet: a dark, flat look with light text.
extern const QString DARK_THEME_STYLE_SHEET;
