#include "tool_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>

QString tool_path(const QString& name)
{
    return QStringLiteral(TOOLS_BIN_DIR) + "/" + name;
}

ToolResult run_tool(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const QByteArray& input)
{
    QProcess process;
    process.setProcessEnvironment(env);
    const QString ours = tool_path(program);
    process.start(QFileInfo::exists(ours) ? ours : program, args);
    ToolResult result;
    if (!process.waitForStarted()) {
        result.err = "cannot start " + program.toUtf8();
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void make_file(const QString& path, const QByteArray& content, int mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

void make_awkward_tree(const QString& root)
{
    const QString app = root + "/Applications/My \"Quoted\" $App\\.app";
    make_file(app + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.example.awkward</string>"
              "<key>CFBundleShortVersionString</key><string>1.2</string>"
              "<key>CFBundleVersion</key><string>42</string></dict></plist>\n");
    make_file(app + "/Contents/MacOS/run", "#!/bin/sh\necho run\n", 0755);
    make_file(app + "/Contents/Resources/caf\xc3\xa9 'single' \\back.txt", QByteArray(5000, 'x'));
    make_file(app + "/Contents/Resources/line\nbreak", "newline in the name");
    make_file(app + "/Contents/Resources/empty", "");
    make_file(app + "/Contents/Resources/secret", "private", 0600);
    QDir().mkpath(app + "/Contents/Empty Folder");
    QFile::link("MacOS/run", app + "/Contents/link to run");
    ::link(QFile::encodeName(app + "/Contents/MacOS/run").constData(),
           QFile::encodeName(app + "/Contents/hard link").constData());
}

QByteArray read_whole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

#include <QCryptographicHash>
#include <QDirIterator>
#include <sys/stat.h>

QStringList describe_tree(const QString& root, bool with_times)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        ::lstat(QFile::encodeName(path).constData(), &st);
        QString line = path.mid(root.size()) + " " + QString::number(st.st_mode, 8);
        if (with_times && !S_ISLNK(st.st_mode))
            line += " t" + QString::number(qint64(st.st_mtime));
        if (S_ISREG(st.st_mode))
            line += " " + QString::number(qint64(st.st_size)) + " "
                + QCryptographicHash::hash(read_whole(path), QCryptographicHash::Sha1).toHex();
        else if (S_ISLNK(st.st_mode))
            line += " -> " + QFileInfo(path).symLinkTarget().mid(QFileInfo(path).path().size());
        lines << line;
    }
    lines.sort();
    return lines;
}

QStringList snapshot_sentinels(const QString& root)
{
    auto describe = [](const QString& path, const QString& shown) {
        struct stat st { };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return shown + " missing";
        QString line = shown + " " + QString::number(st.st_mode, 8) + " " + QString::number(st.st_uid) + ":"
            + QString::number(st.st_gid) + " i" + QString::number(qulonglong(st.st_ino)) + " c"
            + QString::number(qint64(st.st_ctim.tv_sec)) + "." + QString::number(qint64(st.st_ctim.tv_nsec));
        if (S_ISREG(st.st_mode))
            line += " " + QString::number(qint64(st.st_size)) + " "
                + QCryptographicHash::hash(read_whole(path), QCryptographicHash::Sha1).toHex();
        else if (S_ISLNK(st.st_mode))
            line += " -> " + QFile::symLinkTarget(path);
        return line;
    };
    QStringList lines{describe(root, ".")};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        lines << describe(path, path.mid(root.size()));
    }
    lines.sort();
    return lines;
}
