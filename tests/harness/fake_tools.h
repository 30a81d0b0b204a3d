#pragma once

#include "scoped_environment.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Puts scripted stand-ins for external tools first on PATH for the lifetime of the object and
// records every argument vector they receive, so a test can compare whole vectors.
class FakeTools {
public:
    struct Response {
        int exit_code = 0;
        QByteArray stdout;
        QByteArray stderr;
        int delay_ms = 0;
        int signal = 0; // die of this signal instead of exiting
    };

    enum class Path { Prepend, Only }; // Only: nothing but the fakes is found on PATH

    explicit FakeTools(Path path = Path::Prepend);
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // Answers every call of `tool` (that no earlier, more specific rule answered) with `response`.
    void add(const QString& tool, const Response& response);
    // Answers the calls of `tool` whose arguments begin with `leading_args`. Rules are tried in
    // the order they were added.
    void add(const QString& tool, const QStringList& leading_args, const Response& response);

    // Every call so far, in order: the tool's name, then its arguments.
    QList<QStringList> calls() const;
    QList<QStringList> calls(const QString& tool) const;

    QString bin_dir() const;
    QString dir() const { return folder.path(); }

private:
    QTemporaryDir folder;
    ScopedEnvironment environment;
    int next_rule = 0;
};
