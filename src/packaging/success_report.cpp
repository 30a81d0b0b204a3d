#include "success_report.h"

#include <QStringList>

QString success_report(const QString& output_path, const QString& install_target)
{
    const QStringList lines = {
        QStringLiteral("Package created successfully!"),
        output_path,
        QStringLiteral("Installs to: ") + install_target,
        QString(),
        QStringLiteral("INSTALLATION INSTRUCTIONS:"),
        QStringLiteral("1. Double-click the .pkg file"),
        QStringLiteral("2. Follow the installer prompts"),
        QStringLiteral("3. Check /var/log/install.log for installation details"),
        QStringLiteral("4. After installing, check: ") + install_target,
        QString(),
        QStringLiteral("To view installation log, run in Terminal:"),
        QStringLiteral("  tail -f /var/log/install.log"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
