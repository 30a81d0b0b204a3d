#pragma once

#include <cstdio>
#include <string>

namespace mactools {

// Where an install records what it does, one line per step.
class InstallLog {
public:
    virtual ~InstallLog() = default;
    virtual void line(const std::string& text) = 0;
};

// Appends timestamped lines ("<time> <host> installer[<pid>]: <text>") to a log file; control
// characters in the text are written escaped ("\n", "\r", "\x1b"), so every line is one line.
// A file that cannot be opened is no reason to stop an install (the log is a record,
// not part of the install): its lines are dropped, and open_error() says why, for the
// tool to warn once.
class InstallLogFile : public InstallLog {
public:
    explicit InstallLogFile(std::string path);
    ~InstallLogFile() override;
    InstallLogFile(const InstallLogFile&) = delete;
    InstallLogFile& operator=(const InstallLogFile&) = delete;

    void line(const std::string& text) override;
    // -dumplog: every line is also written to `stream` (standard error), whether or not the
    // file could be opened.
    void copy_to(std::FILE* stream) { copy_ = stream; }
    const std::string& path() const { return path_; }
    bool is_open() const { return file_ != nullptr; }
    const std::string& open_error() const { return open_error_; }

private:
    std::string path_;
    std::string prefix_;
    std::string open_error_;
    std::FILE* file_ = nullptr;
    std::FILE* copy_ = nullptr;
};

} // namespace mactools
