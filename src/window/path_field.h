#pragma once

#include <QString>

class QHBoxLayout;
class QLineEdit;
class QWidget;

// A path field with its "Browse..." button: the line edit named `name`, its placeholder and
// tool tip, and a button that fills it from an open dialog (a folder when `folder`, otherwise a
// file matching `filter`). The dialog is the field's only reach to the disk.
QLineEdit* add_path_field(QWidget* owner, QHBoxLayout* row, const char* name, const QString& placeholder,
                          const QString& tip, const QString& filter, bool folder = false);
