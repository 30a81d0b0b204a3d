#pragma once

#include <QString>

// The name of a path: the text split at "/", with empty and "." components dropped; the last
// component left ("" when none is left). A ".." counts as a component, so it can be a name.
QString path_name(const QString& path);

// Whether `name` can name an application bundle: not empty, not "." and not "..".
bool is_bundle_name(const QString& name);

// The path `location` normalised (runs of "/" folded, "." components and a trailing "/"
// dropped) and joined with `name` by one "/". "/" and "Foo.app" give "/Foo.app".
QString join_install_target(const QString& location, const QString& name);

// Where the payload copy of the install location goes inside the staging root: every leading
// "/" of the location removed and the rest appended to `root_dir`; `root_dir` itself when
// nothing is left.
QString payload_directory(const QString& root_dir, const QString& install_location);

// Whether a path holds a ".." component.
bool has_parent_reference(const QString& path);
