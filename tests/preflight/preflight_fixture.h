#pragma once

#include "main_window.h"
#include "scoped_environment.h"
#include "test_files.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QDir>
#include <QString>
#include <QStringList>

// Makes the working directory `dir` until the object goes, for targets given as relative paths.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& dir) : saved(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~WorkingDirectory() { QDir::setCurrent(saved); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString saved;
};
