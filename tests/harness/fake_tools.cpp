#include "fake_tools.h"
#include "test_files.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

FakeTools::FakeTools(Path path)
{
    if (!folder.isValid())
        throw std::runtime_error("cannot create a temporary folder for fake tools");
    make_directory(bin_dir());
    environment.set("FAKE_TOOLS_DIR", folder.path());
    if (path == Path::Only)
        environment.set("PATH", bin_dir());
    else
        environment.prepend_to_path(bin_dir());
}

FakeTools::~FakeTools() = default;

QString FakeTools::bin_dir() const
{
    return folder.path() + QStringLiteral("/bin");
}

void FakeTools::add(const QString& tool, const Response& response)
{
    add(tool, QStringList(), response);
}

void FakeTools::add(const QString& tool, const QStringList& leading_args, const Response& response)
{
    const QString link = bin_dir() + QLatin1Char('/') + tool;
    // A tool can have several rules but needs one link, so an existing link is kept.
    if (!QFile::exists(link) && !QFile::link(QStringLiteral(FAKE_TOOL_PATH), link))
        throw std::runtime_error("cannot link fake tool " + tool.toStdString());

    const QString rules = folder.path() + QLatin1Char('/') + tool + QStringLiteral(".d");
    QDir().mkpath(rules);
    // The counter is shared by all tools, so one tool's numbers may have gaps, which the fake
    // skips. It tries 0 to 999; a rule numbered higher would not be found.
    const QString base = rules + QLatin1Char('/') + QString::number(next_rule++);
    if (!leading_args.isEmpty()) {
        QByteArray args;
        for (const QString& arg : leading_args)
            args += arg.toUtf8() + '\0';
        write_file(base + QStringLiteral(".args"), args);
    }
    write_file(base + QStringLiteral(".out"), response.stdout);
    write_file(base + QStringLiteral(".err"), response.stderr);
    if (response.delay_ms > 0)
        write_file(base + QStringLiteral(".delay_ms"), QByteArray::number(response.delay_ms));
    if (response.signal > 0)
        write_file(base + QStringLiteral(".signal"), QByteArray::number(response.signal));
    write_file(base + QStringLiteral(".exit"), QByteArray::number(response.exit_code)); // last: the rule is live
}

QList<QStringList> FakeTools::calls() const
{
    QFile file(folder.path() + QStringLiteral("/calls"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> fields = file.readAll().split('\0');
    QList<QStringList> result;
    int i = 0;
    // The record ends in NUL, so split() leaves an empty last field, and i + 1 stops before it.
    // For "2", "ditto", "-V", "" the count 2 covers name and argument, i becomes 3, and the loop
    // ends.
    while (i + 1 < fields.size()) {
        const int count = fields.at(i++).toInt();
        QStringList call;
        for (int k = 0; k < count && i < fields.size(); ++k)
            call.append(QString::fromUtf8(fields.at(i++)));
        result.append(call);
    }
    return result;
}

QList<QStringList> FakeTools::calls(const QString& tool) const
{
    QList<QStringList> result;
    for (const QStringList& call : calls()) {
        if (call.value(0) == tool)
            result.append(call);
    }
    return result;
}
