#include "run_command.h"

#include "command_error.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

QMutex fallback_mutex;
QString fallback_folder; // guarded by fallback_mutex

// The program's path: found on PATH, else in the fallback folder; empty when in neither.
QString find_program(const QString& program, const QString& fallback)
{
    QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty() && !fallback.isEmpty())
        executable = QStandardPaths::findExecutable(program, {fallback});
    return executable;
}

// The environment of a started tool: ours, with the fallback folder last on PATH, so that a tool
// which starts another one finds it the same way.
QProcessEnvironment tool_environment(const QString& fallback)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString path = environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), path.isEmpty() ? fallback : path + QDir::listSeparator() + fallback);
    return environment;
}

} // namespace

bool tool_found(const QString& program)
{
    return !find_program(program, fallback_tool_folder()).isEmpty();
}

void set_fallback_tool_folder(const QString& folder)
{
    const QMutexLocker lock(&fallback_mutex);
    fallback_folder = folder;
}

QString fallback_tool_folder()
{
    const QMutexLocker lock(&fallback_mutex);
    return fallback_folder;
}

QString decode_command_output(const QByteArray& bytes, const QString& program, const QString& stream)
{
    // The tools write UTF-8 (the system encoding on macOS and on our Linux machines). A byte
    // sequence that is not UTF-8 is an error, never replaced by U+FFFD; a leading byte-order
    // mark is kept as the character it is, and a sequence cut off at the end is an error too.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw CommandError(QStringLiteral("'%1' wrote %2 that is not valid UTF-8 text").arg(program, stream));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

CommandResult run_command(const QStringList& argv)
{
    if (argv.isEmpty())
        throw CommandError(QStringLiteral("No command was given to run"));

    const QString& program = argv.first();
    const QString fallback = fallback_tool_folder();
    QString executable = program;
    if (!program.contains(QLatin1Char('/'))) {
        executable = find_program(program, fallback);
        if (executable.isEmpty())
            throw CommandError(QStringLiteral("'%1' was not found on the search path (PATH)").arg(program));
    }

    QProcess process;
    process.setProgram(executable);
    process.setArguments(argv.mid(1));
    if (!fallback.isEmpty())
        process.setProcessEnvironment(tool_environment(fallback));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        throw CommandError(QStringLiteral("Could not start '%1': %2").arg(program, process.errorString()));
    process.closeWriteChannel(); // the tools read nothing from us
    process.waitForFinished(-1);

    CommandResult result;
    // A tool killed by a signal has no exit status of its own; it counts as a failure.
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdout = decode_command_output(process.readAllStandardOutput(), program, QStringLiteral("standard output"));
    result.stderr = decode_command_output(process.readAllStandardError(), program, QStringLiteral("standard error"));
    return result;
}
