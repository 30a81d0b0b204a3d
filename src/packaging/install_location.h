#pragma once

#include <QString>
#include <QStringList>

// The folder a package installs its bundle into, as the user typed or chose it ("/Applications",
// "/Users/me/My Apps/"). It keeps the text as typed, which the build log, the postinstall script
// and the success report show, and its components, which locate the bundle on this machine and
// inside the staging tree.
class InstallLocation {
public:
    InstallLocation() = default;
    explicit InstallLocation(const QString& typed);

    const QString& text() const { return typed; }
    bool is_empty() const { return typed.isEmpty(); }

    // The location's components: empty and "." components dropped, ".." kept.
    QStringList components() const;

    // Whether a component is ".."; such a location would stage the bundle outside the staging tree.
    bool has_parent_reference() const;

    // "{location as typed}/{bundle}": where the package puts the bundle, in the words of the form.
    QString target_as_typed(const QString& bundle_name) const;

    // The location normalised (runs of "/" folded, "." components and a trailing "/" dropped) and
    // joined with `bundle_name` by one "/": the path that is looked at on this machine.
    // "/" and "Foo.app" give "/Foo.app".
    QString target(const QString& bundle_name) const;

    // Where the payload copy of the location goes inside the staging root: every leading "/" of
    // the location removed and the rest appended to `root_dir`; `root_dir` itself when nothing is
    // left.
    QString payload_directory(const QString& root_dir) const;

private:
    QString typed;
};
