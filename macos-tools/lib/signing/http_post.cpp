#include "http_post.h"

#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace mactools::signing {

namespace {

struct Address {
    std::string host;
    std::string port = "80";
    std::string path = "/";
};

Address parse_url(const std::string& url)
{
    const std::string scheme = "http://";
    if (url.compare(0, 8, "https://") == 0)
        throw std::runtime_error("the timestamp authority \"" + url
                                 + "\" is reached over https, which this tool does not speak; give an http:// "
                                   "address (a Mac uses http://timestamp.apple.com/ts01)");
    if (url.compare(0, scheme.size(), scheme) != 0)
        throw std::runtime_error("the timestamp authority \"" + url + "\" is not an http:// address");
    Address address;
    const std::string rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    if (slash != std::string::npos)
        address.path = rest.substr(slash);
    if (!authority.empty() && authority.front() == '[') { // [::1]:port
        const auto close = authority.find(']');
        if (close == std::string::npos)
            throw std::runtime_error("the timestamp authority \"" + url + "\" has a malformed host");
        address.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            address.port = authority.substr(close + 2);
    } else {
        const auto colon = authority.rfind(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            address.port = authority.substr(colon + 1);
    }
    if (address.host.empty() || address.port.empty()
        || address.port.find_first_not_of("0123456789") != std::string::npos
        || address.host.find_first_of(" \r\n") != std::string::npos
        || address.path.find_first_of(" \r\n") != std::string::npos)
        throw std::runtime_error("the timestamp authority \"" + url + "\" is not a usable http:// address");
    return address;
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits until `fd` can be read (POLLIN) or written (POLLOUT); false once `deadline` has passed.
// One deadline for the whole exchange: an authority that sends a byte now and then cannot keep
// the signing waiting any longer than one that sends nothing.
bool wait_for(int fd, short events, Deadline deadline)
{
    pollfd entry{fd, events, 0};
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        // Interrupted, or woken as the time ran out: the check above says which.
    }
}

UniqueFd connect_to(const Address& address, const std::string& url, Deadline deadline)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (resolved != 0)
        throw std::runtime_error("cannot find the timestamp authority " + url + " (" + ::gai_strerror(resolved) + ")");
    std::string reason = "no address";
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        UniqueFd fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol));
        if (!fd.valid())
            continue;
        if (::connect(fd.get(), at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
            reason = std::strerror(errno);
            continue;
        }
        if (!wait_for(fd.get(), POLLOUT, deadline)) {
            reason = "no answer in time";
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            reason = std::strerror(error != 0 ? error : errno);
            continue;
        }
        ::freeaddrinfo(found);
        return fd;
    }
    ::freeaddrinfo(found);
    throw std::runtime_error("cannot reach the timestamp authority " + url + " (" + reason + ")");
}

void send_all(int fd, const std::string& bytes, const std::string& url, Deadline deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!wait_for(fd, POLLOUT, deadline))
            throw std::runtime_error("the timestamp authority " + url + " took the request too slowly");
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            throw std::runtime_error("cannot send the request to the timestamp authority " + url + " ("
                                     + std::strerror(errno) + ")");
        sent += static_cast<std::size_t>(n);
    }
}

std::string receive_all(int fd, const std::string& url, Deadline deadline, std::size_t limit)
{
    std::string answer;
    char buffer[16384];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline))
            throw std::runtime_error("the timestamp authority " + url + " did not answer in time");
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            throw std::runtime_error("cannot read the answer of the timestamp authority " + url + " ("
                                     + std::strerror(errno) + ")");
        if (n == 0)
            return answer;
        answer.append(buffer, static_cast<std::size_t>(n));
        if (answer.size() > limit + 64 * 1024)
            throw std::runtime_error("the timestamp authority " + url + " answered with more than "
                                     + std::to_string(limit) + " bytes");
    }
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The value of header `name` (lower case) among `headers`, "" when absent.
std::string header(const std::string& headers, const std::string& name)
{
    std::size_t at = 0;
    while (at < headers.size()) {
        const auto end = headers.find("\r\n", at);
        const std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == name) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.erase(0, 1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.pop_back();
            return value;
        }
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return {};
}

std::string dechunk(const std::string& body, const std::string& url)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const auto line_end = body.find("\r\n", at);
        if (line_end == std::string::npos)
            throw std::runtime_error("the timestamp authority " + url + " sent a broken chunked answer");
        std::size_t size = 0;
        try {
            size = std::stoul(body.substr(at, line_end - at), nullptr, 16);
        } catch (const std::exception&) {
            throw std::runtime_error("the timestamp authority " + url + " sent a broken chunked answer");
        }
        at = line_end + 2;
        if (size == 0)
            return out;
        if (size > body.size() - at)
            throw std::runtime_error("the timestamp authority " + url + " sent a truncated answer");
        out.append(body, at, size);
        at += size + 2;
    }
}

} // namespace

std::vector<std::uint8_t> http_post(const std::string& url, const std::string& content_type,
                                    const std::vector<std::uint8_t>& body, std::chrono::milliseconds timeout,
                                    std::size_t max_answer)
{
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    const Address address = parse_url(url);
    const UniqueFd fd = connect_to(address, url, deadline);
    const bool bracketed = address.host.find(':') != std::string::npos;
    std::string request = "POST " + address.path + " HTTP/1.1\r\nHost: " + (bracketed ? "[" : "") + address.host
        + (bracketed ? "]" : "") + (address.port == "80" ? "" : ":" + address.port) + "\r\nContent-Type: "
        + content_type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request.append(body.begin(), body.end());
    send_all(fd.get(), request, url, deadline);
    return http_answer_body(receive_all(fd.get(), url, deadline, max_answer), url, max_answer);
}

std::vector<std::uint8_t> http_answer_body(const std::string& answer, const std::string& url, std::size_t max_answer)
{
    const auto head_end = answer.find("\r\n\r\n");
    if (answer.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos)
        throw std::runtime_error("the timestamp authority " + url + " did not answer in HTTP");
    const auto status_end = answer.find("\r\n");
    const std::string status_line = answer.substr(0, status_end);
    const auto space = status_line.find(' ');
    if (space == std::string::npos || status_line.compare(space + 1, 3, "200") != 0)
        throw std::runtime_error("the timestamp authority " + url + " refused the request (" + status_line + ")");
    const std::string headers
        = status_end >= head_end ? std::string() : answer.substr(status_end + 2, head_end - status_end - 2);
    std::string content = answer.substr(head_end + 4);
    if (lower(header(headers, "transfer-encoding")).find("chunked") != std::string::npos) {
        content = dechunk(content, url);
    } else if (const std::string length = header(headers, "content-length"); !length.empty()) {
        std::size_t stated = 0;
        try {
            stated = std::stoul(length);
        } catch (const std::exception&) {
            throw std::runtime_error("the timestamp authority " + url + " sent a malformed Content-Length");
        }
        if (stated > content.size())
            throw std::runtime_error("the timestamp authority " + url + " sent a truncated answer");
        content.resize(stated);
    }
    if (content.size() > max_answer)
        throw std::runtime_error("the timestamp authority " + url + " answered with more than "
                                 + std::to_string(max_answer) + " bytes");
    return std::vector<std::uint8_t>(content.begin(), content.end());
}

} // namespace mactools::signing
