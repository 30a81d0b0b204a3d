#pragma once

// The program's user-facing texts that several tests compare whole, written out once.

#include <QString>

// The question "Build Package" asks when something already sits at the install target.
inline QString existing_app_question(const QString& target)
{
    return QStringLiteral("An app already exists at ") + target
        + QStringLiteral("\n\nmacOS Installer may 'relocate' the app back to the source location instead of "
                         "installing it.\n\nWould you like to remove the existing app first?");
}

// The report of a build that wrote `package`, to install at `target`.
inline QString success_report_text(const QString& package, const QString& target)
{
    return QStringLiteral("Package created successfully!\n") + package + QStringLiteral("\nInstalls to: ") + target
        + QStringLiteral("\n\nINSTALLATION INSTRUCTIONS:\n"
                         "1. Double-click the .pkg file\n"
                         "2. Follow the installer prompts\n"
                         "3. Check /var/log/install.log for installation details\n"
                         "4. After installing, check: ")
        + target
        + QStringLiteral("\n\nTo view installation log, run in Terminal:\n"
                         "  tail -f /var/log/install.log\n");
}
