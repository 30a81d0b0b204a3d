#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// Sets, unsets and extends environment variables for the lifetime of the object, and puts every
// variable it touched back as it was (set to its old value, or unset) when it goes, newest first.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment()
    {
        for (auto it = saved.crbegin(); it != saved.crend(); ++it) {
            if (it->was_set)
                qputenv(it->name.constData(), it->value);
            else
                qunsetenv(it->name.constData());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const QByteArray& name, const QByteArray& value)
    {
        remember(name);
        qputenv(name.constData(), value);
    }

    void set(const QByteArray& name, const QString& path) { set(name, QFile::encodeName(path)); }

    void unset(const QByteArray& name)
    {
        remember(name);
        qunsetenv(name.constData());
    }

    // Puts `dir` in front of PATH, so that its programs are found before any others.
    void prepend_to_path(const QString& dir)
    {
        const QByteArray path = qgetenv("PATH");
        set("PATH", path.isEmpty() ? QFile::encodeName(dir) : QFile::encodeName(dir) + ':' + path);
    }

private:
    struct Saved {
        QByteArray name;
        bool was_set;
        QByteArray value;
    };

    void remember(const QByteArray& name)
    {
        saved.append({name, qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())});
    }

    QList<Saved> saved;
};
