#pragma once

#include "build_request.h"

#include <QString>
#include <QThread>

// Builds one package on its own thread: stages the bundle under /tmp, writes the postinstall
// script, runs pkgbuild, describes the result and removes the staging tree. It never touches a
// widget; it reports through `progress` (one log entry each) and `finished` (exactly once, last).
// The settings are copied in at construction, as one value, and never change.
class PackageBuilderThread : public QThread {
    Q_OBJECT

public:
    explicit PackageBuilderThread(BuildRequest request);

    // The directory under which each build makes its staging directory. /tmp unless a test
    // points it elsewhere.
    void set_staging_parent(const QString& parent) { staging_parent = parent; }

signals:
    void progress(const QString& message);
    void finished(bool success, const QString& message);

protected:
    void run() override;

private:
    void build();
    // Writes {temp_dir}/component.plist with relocation turned off for every bundle of the
    // staging tree, and returns its path.
    QString write_pinned_component_plist(const QString& temp_dir, const QString& root_dir);
    // Logs the first payload lines of `package` and checks its listing against the staging tree
    // under `root_dir`; returns the end report's note when entries are missing or went unchecked.
    QString list_and_check_payload(const QString& package, const QString& root_dir);
    // Signs the staged copy of the app, nested code first (code_signing.h).
    void sign_staged_code(const QString& staged_app);
    // Copies the user's scripts folder, when one was given, into `scripts_dir`; its postinstall
    // is renamed to run after ours. Returns that name, or "" when there is none.
    QString copy_user_scripts(const QString& scripts_dir);
    // Wraps `component` into the product archive at the output path: the requirements, the
    // Distribution, its resources, productbuild; then the manifest when a download URL was
    // given. Returns the end report's lines on what was written.
    QString build_product(const QString& temp_dir, const QString& component, const QString& staged_app);
    // Writes "<output>.plist", the manifest of the package for device management.
    QString write_manifest();
    // Removes the product archive and the manifest this build began writing, after a failure.
    void remove_unfinished_outputs();

    bool product_written = false; // productbuild wrote the output path in this build

    const BuildRequest request;
    QString staging_parent = QStringLiteral("/tmp");
};
