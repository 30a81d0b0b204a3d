#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

// A timestamp authority that misbehaves as a test tells it to: it listens on 127.0.0.1 at a
// free port, reads each POSTed request whole, and hands the connection and the request's body
// to `answer`, which writes what it likes (a trickle, a forged status line, a changed token) on
// the authority's own thread.
class HostileAuthority {
public:
    using Answer = std::function<void(int client, const QByteArray& request_body)>;
    explicit HostileAuthority(Answer answer);
    ~HostileAuthority();
    HostileAuthority(const HostileAuthority&) = delete;
    HostileAuthority& operator=(const HostileAuthority&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/ts01").arg(port_); }
    // Whether the test is over: an answer that writes for long stops when this turns true.
    bool stopping() const { return stop_.load(); }

private:
    void serve();

    Answer answer_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes all of `bytes` to `client`; false once the other end has gone.
bool send_to(int client, const QByteArray& bytes);
