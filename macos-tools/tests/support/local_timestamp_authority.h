#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// An RFC 3161 timestamp authority for the tests, so that nothing leaves the machine:
// `openssl ts -reply` behind a small HTTP responder listening on 127.0.0.1 at a free port,
// on a thread of its own, answering each POSTed query until it is destroyed.
class LocalTimestampAuthority {
public:
    // The authority's certificate (with the critical timeStamping extended key usage) and
    // private key, as PEM, sign the tokens; `folder` holds its files and each query and reply.
    LocalTimestampAuthority(const QByteArray& certificate_pem, const QByteArray& key_pem, const QString& folder);
    ~LocalTimestampAuthority();
    LocalTimestampAuthority(const LocalTimestampAuthority&) = delete;
    LocalTimestampAuthority& operator=(const LocalTimestampAuthority&) = delete;

    // Whether it listens; when not, why (error()).
    bool listening() const { return listen_fd_ >= 0; }
    QString error() const { return error_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/ts01").arg(port_); }
    int requests() const { return requests_.load(); }
    // What openssl said on stderr so far, to explain a failed reply.
    QByteArray log() const;

private:
    void serve();
    void answer(int client);
    QByteArray reply_to(const QByteArray& query);

    QString folder_;
    QString error_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};
