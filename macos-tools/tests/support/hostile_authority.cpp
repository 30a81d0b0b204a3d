#include "hostile_authority.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

HostileAuthority::HostileAuthority(Answer answer) : answer_(std::move(answer))
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listen_fd_, 8) != 0
        || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HostileAuthority::~HostileAuthority()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool send_to(int client, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(client, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void HostileAuthority::serve()
{
    while (!stop_) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // The request's headers, then as many bytes as its Content-Length says.
        QByteArray request;
        char buffer[4096];
        qsizetype wanted = -1;
        while (wanted < 0 || request.size() < wanted) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0)
                break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
            const qsizetype head_end = request.indexOf("\r\n\r\n");
            if (wanted < 0 && head_end >= 0) {
                const qsizetype at = request.toLower().indexOf("content-length:");
                const qsizetype line_end = request.indexOf("\r\n", at);
                wanted = head_end + 4 + (at >= 0 ? request.mid(at + 15, line_end - at - 15).trimmed().toLongLong() : 0);
            }
        }
        answer_(client, request.mid(request.indexOf("\r\n\r\n") + 4));
        ::close(client);
    }
}
