#include "installer_javascript_host.h"

#include "installer_system_facts.h"

#include <sys/statvfs.h>

namespace mactools {

InstallerScriptHost::InstallerScriptHost(QJSEngine& engine, ScriptHost host) : engine_(engine), host_(std::move(host))
{
}

int InstallerScriptHost::compareVersions(const QString& a, const QString& b) const
{
    return compare_versions(a.toStdString(), b.toStdString());
}

QJSValue InstallerScriptHost::sysctl(const QString& name) const
{
    const auto fact = script_sysctl(name.toStdString());
    if (!fact)
        return QJSValue(QJSValue::UndefinedValue);
    if (const double* number = std::get_if<double>(&*fact))
        return QJSValue(*number);
    return QJSValue(QString::fromStdString(std::get<std::string>(*fact)));
}

void InstallerScriptHost::log(const QString& text) const
{
    if (host_.log)
        host_.log(text.toStdString());
}

bool InstallerScriptHost::fileExistsAtPath(const QString& path) const
{
    // Scripts build paths from my.target.mountpoint: that prefix names the target's root.
    std::string on_volume = path.toStdString();
    const std::string& root = host_.target;
    if (root != "/" && on_volume.compare(0, root.size(), root) == 0
        && (on_volume.size() == root.size() || on_volume[root.size()] == '/'))
        on_volume.erase(0, root.size());
    return exists_below_root(root, on_volume);
}

QJSValue InstallerScriptHost::receiptForIdentifier(const QString& identifier) const
{
    const auto receipt = host_.receipt ? host_.receipt(identifier.toStdString()) : std::nullopt;
    if (!receipt)
        return QJSValue(QJSValue::NullValue);
    QJSValue object = engine_.newObject();
    object.setProperty("identifier", QString::fromStdString(receipt->identifier));
    object.setProperty("version", QString::fromStdString(receipt->version));
    object.setProperty("installPrefixPath", QString::fromStdString(receipt->install_prefix));
    object.setProperty("installDate", static_cast<double>(receipt->install_time));
    return object;
}

double InstallerScriptHost::availableKilobytes() const
{
    struct statvfs st { };
    if (::statvfs(host_.target.c_str(), &st) != 0)
        return 0;
    return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / 1024.0;
}

QString InstallerScriptHost::mountpoint() const
{
    return QString::fromStdString(host_.target);
}

void InstallerScriptHost::missing(const QString& name)
{
    last_missing_ = name.toStdString();
}

} // namespace mactools
