#pragma once

#include "installer_javascript.h"

#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QString>

namespace mactools {

// The native half of the scripts' `system` and `my.target` objects: the JavaScript
// wrappers made in installer_javascript.cpp call these. It also records the names of
// properties a script looked up on those objects that do not exist, so that an error
// can name what the script wanted.
class InstallerScriptHost : public QObject {
    Q_OBJECT
public:
    InstallerScriptHost(QJSEngine& engine, ScriptHost host);

    Q_INVOKABLE int compareVersions(const QString& a, const QString& b) const;
    Q_INVOKABLE QJSValue sysctl(const QString& name) const;
    Q_INVOKABLE void log(const QString& text) const;
    Q_INVOKABLE bool fileExistsAtPath(const QString& path) const;
    Q_INVOKABLE QJSValue receiptForIdentifier(const QString& identifier) const;
    Q_INVOKABLE double availableKilobytes() const;
    Q_INVOKABLE QString mountpoint() const;
    Q_INVOKABLE void missing(const QString& name);

    // The last missing property looked up since forget_missing().
    const std::string& last_missing() const { return last_missing_; }
    void forget_missing() { last_missing_.clear(); }

private:
    QJSEngine& engine_;
    ScriptHost host_;
    std::string last_missing_;
};

} // namespace mactools
