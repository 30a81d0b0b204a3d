#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <unistd.h>

// Sends everything written to standard output (file descriptor 1, C stdio and std::cout) to a
// temporary file until `take` returns it; the real standard output comes back then, or when the
// capture is destroyed. Keep the span short: a failing check inside it would print into the file.
//
// Qt's own messages (qWarning and the like) go to standard error while capturing, as they do in
// the program: the test logger would otherwise print them on standard output.
class StdoutCapture {
public:
    StdoutCapture()
    {
        flush();
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot redirect standard output");
        previous_handler_ = qInstallMessageHandler(&to_standard_error);
    }

    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    ~StdoutCapture()
    {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }

    QByteArray take()
    {
        restore();
        QByteArray written;
        std::rewind(file_);
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            written.append(buffer, static_cast<qsizetype>(count));
        return written;
    }

private:
    static void flush()
    {
        std::cout.flush();
        std::fflush(stdout);
    }

    void restore()
    {
        if (saved_ < 0)
            return;
        flush();
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        qInstallMessageHandler(previous_handler_);
    }

    static void to_standard_error(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }

    QtMessageHandler previous_handler_ = nullptr;

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
