#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// A modal message box whose text is shown exactly as given. QMessageBox's static helpers guess
// whether a text is rich text, so a bundle name or a tool's output holding markup ("<b>", "&amp;")
// would be rendered instead of shown; every box of the program that may carry outside text goes
// through here. Behaves like those helpers otherwise: the same buttons, Escape gives the escape
// button (Cancel when there is one), and the pressed button is returned.
QMessageBox::StandardButton show_plain_message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok);
