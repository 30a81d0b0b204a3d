// "List Identities": the signing identities that `security` knows, shown in a box of their own.
// The build log and the form are left alone.

#include "diagnostic_commands.h"
#include "tools/command_error.h"
#include "tools/run_command.h"
#include "window/main_window.h"
#include "window/plain_message_box.h"

#include <QMessageBox>

#include <exception>

namespace {

// Shows the listing unchanged in the box's details. The box has no parent window and keeps
// QMessageBox's default icon and buttons.
void show_identity_listing(const QString& listing)
{
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Available Signing Identities"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QStringLiteral("Available identities:"));
    box.setDetailedText(listing);
    box.exec();
}

} // namespace

void MainWindow::list_signing_identities()
{
    QString failure;
    try {
        const CommandResult identities = run_command(diagnostic_command::find_signing_identities());
        if (identities.exit_code != 0) {
            show_plain_message(this, QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Failed to list identities"));
            return;
        }
        show_identity_listing(identities.stdout);
        return;
    } catch (const CommandError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    show_plain_message(this, QMessageBox::Warning, QStringLiteral("Error"),
                       QStringLiteral("Failed to list identities: ") + failure);
}
