#include "postinstall_script.h"

namespace {

bool has_control_characters(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

} // namespace

QString bash_quoted(const QString& text)
{
    if (!has_control_characters(text)) {
        QString quoted = text;
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        return QLatin1Char('\'') + quoted + QLatin1Char('\'');
    }
    QString quoted = QStringLiteral("$'");
    for (QChar c : text) {
        const char16_t code = c.unicode();
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            quoted += QLatin1Char('\\') + QString(c);
        else if (code < 0x20 || code == 0x7f)
            quoted += QStringLiteral("\\%1").arg(code, 3, 8, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('\'');
}

QString postinstall_script(const QString& install_target, const QString& then_run)
{
    const QString next = then_run.isEmpty()
        ? QString()
        : QStringLiteral("\"$(dirname \"$0\")\"/") + bash_quoted(then_run) + QStringLiteral(" \"$@\" || exit $?\n");
    const QString target = bash_quoted(install_target);
    return QStringLiteral("#!/bin/bash\n"
                          "# Post-installation script\n"
                          "echo \"Package installed successfully\"\n")
        + QStringLiteral("printf '%s\\n' 'Installation location: '") + target + QLatin1Char('\n')
        + QStringLiteral("ls -la -- ") + target
        + QStringLiteral(" || echo \"WARNING: App not found at expected location\"\n") + next
        + QStringLiteral("exit 0\n");
}
