#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// Sets environment variables for the lifetime of the object and puts the earlier values (or
// their absence) back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment()
    {
        for (auto it = saved.crbegin(); it != saved.crend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first.constData());
            else
                qputenv(it->first.constData(), it->second);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const QByteArray& name, const QByteArray& value)
    {
        saved.append({name, qgetenv(name.constData())});
        qputenv(name.constData(), value);
    }

private:
    QList<QPair<QByteArray, QByteArray>> saved;
};
