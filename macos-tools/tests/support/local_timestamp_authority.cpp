#include "local_timestamp_authority.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void write_private(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(bytes);
    }
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads from `fd` until `wanted` bytes are in `data` or the peer stops; false on error or
// after 5 s without a byte.
bool read_more(int fd, QByteArray& data)
{
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0)
        return false;
    char buffer[16384];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return false;
    data.append(buffer, int(n));
    return true;
}

void send_all(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace

LocalTimestampAuthority::LocalTimestampAuthority(const QByteArray& certificate_pem, const QByteArray& key_pem,
                                                 const QString& folder)
    : folder_(folder)
{
    write_private(folder_ + "/tsa.pem", certificate_pem);
    write_private(folder_ + "/tsa.key", key_pem);
    write_private(folder_ + "/serial", "01\n");
    write_private(
        folder_ + "/tsa.cnf",
        ("[ tsa ]\ndefault_tsa = local\n[ local ]\nserial = " + folder_ + "/serial\ncrypto_device = builtin\n"
         + "signer_cert = " + folder_ + "/tsa.pem\nsigner_key = " + folder_ + "/tsa.key\n"
         + "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.57264.1\ndigests = sha1, sha256, sha512\n"
         + "accuracy = secs:1\nordering = no\ntsa_name = no\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n")
            .toUtf8());

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only
    address.sin_port = 0; // a free port
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listen_fd_, 8) != 0
        || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LocalTimestampAuthority::~LocalTimestampAuthority()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

void LocalTimestampAuthority::serve()
{
    while (!stop_) {
        pollfd entry{listen_fd_, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer(client);
        ::close(client);
    }
}

void LocalTimestampAuthority::answer(int client)
{
    QByteArray request;
    qsizetype head_end = -1;
    while ((head_end = request.indexOf("\r\n\r\n")) < 0)
        if (!read_more(client, request) || request.size() > 65536)
            return;
    qsizetype content_length = 0;
    for (const QByteArray& line : request.left(head_end).split('\n'))
        if (line.trimmed().toLower().startsWith("content-length:"))
            content_length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    while (request.size() - head_end - 4 < content_length)
        if (!read_more(client, request))
            return;
    ++requests_;
    const QByteArray reply = reply_to(request.mid(head_end + 4, content_length));
    if (reply.isEmpty()) {
        send_all(client, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    send_all(client,
             "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: "
                 + QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
}

QByteArray LocalTimestampAuthority::reply_to(const QByteArray& query)
{
    const QString query_file = folder_ + "/query.tsq", reply_file = folder_ + "/reply.tsr";
    write_private(query_file, query);
    QFile::remove(reply_file);
    const QByteArray config = QFile::encodeName(folder_ + "/tsa.cnf"), in = QFile::encodeName(query_file),
                     out = QFile::encodeName(reply_file), log = QFile::encodeName(folder_ + "/openssl.log");
    const pid_t child = ::fork();
    if (child == 0) {
        const int errors = ::open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (errors >= 0)
            ::dup2(errors, 2);
        ::execlp("openssl", "openssl", "ts", "-reply", "-config", config.constData(), "-queryfile", in.constData(),
                 "-out", out.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return read_file(reply_file);
}

QByteArray LocalTimestampAuthority::log() const
{
    return read_file(folder_ + "/openssl.log");
}
