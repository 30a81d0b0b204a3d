#pragma once

#include <QString>
#include <QStringList>

// The components of a path: the text split at "/", with empty and "." components dropped. A ".."
// counts as a component.
QStringList path_components(const QString& path);

// The name of a path: its last component ("" when it has none), so a trailing "/" changes nothing.
QString path_name(const QString& path);

// Whether `name` can name an application bundle: not empty, not "." and not "..".
bool is_bundle_name(const QString& name);
