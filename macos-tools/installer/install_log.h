#pragma once

#include <cstdio>
#include <string>

// Appends timestamped lines to the install log: /var/log/install.log, or the file
// named by $CRATEMOOR_INSTALL_LOG. A log that cannot be opened is reported once on
// stderr and the install goes on: the log is a record, not part of the install.
class InstallLog {
public:
    InstallLog();
    ~InstallLog();
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;

    void line(const std::string& text);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string prefix_;
    std::FILE* file_ = nullptr;
};
