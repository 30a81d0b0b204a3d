#include "script_engine_protocol.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace mactools {

namespace {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until `fd` is ready for `events`; false when the deadline passed.
bool wait_for(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, timeout);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("cannot wait for the script engine: ") + std::strerror(errno));
    }
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads exactly `size` bytes; false at end of file before the first byte when `eof_ok`.
bool read_exactly(int fd, char* data, std::size_t size, const Deadline& deadline, bool eof_ok)
{
    std::size_t done = 0;
    while (done < size) {
        if (deadline && !wait_for(fd, POLLIN, deadline))
            throw ScriptDeadlinePassed();
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno == ECONNRESET && done == 0 && eof_ok)
                return false;
            throw std::runtime_error(std::string("cannot read from the script engine: ") + std::strerror(errno));
        }
        if (got == 0) {
            if (done == 0 && eof_ok)
                return false;
            throw std::runtime_error("the script engine's message ended early");
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint32_t read_u32(int fd, const Deadline& deadline)
{
    unsigned char bytes[4];
    read_exactly(fd, reinterpret_cast<char*>(bytes), 4, deadline, false);
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

void send_script_message(int fd, const ScriptMessage& message, Deadline deadline)
{
    std::string bytes(1, message.kind);
    put_u32(bytes, static_cast<std::uint32_t>(message.fields.size()));
    for (const std::string& field : message.fields) {
        put_u32(bytes, static_cast<std::uint32_t>(field.size()));
        bytes += field;
    }
    if (bytes.size() > kMaxScriptMessage)
        throw std::runtime_error("a message to or from the script engine is larger than "
                                 + std::to_string(kMaxScriptMessage >> 20) + " MiB");
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (deadline && !wait_for(fd, POLLOUT, deadline))
            throw ScriptDeadlinePassed();
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw std::runtime_error(std::string("cannot write to the script engine: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(sent);
    }
}

std::optional<ScriptMessage> receive_script_message(int fd, Deadline deadline)
{
    ScriptMessage message;
    if (!read_exactly(fd, &message.kind, 1, deadline, true))
        return std::nullopt;
    const std::uint32_t count = read_u32(fd, deadline);
    std::size_t total = 5;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = read_u32(fd, deadline);
        total += 4 + std::size_t(size);
        if (total > kMaxScriptMessage)
            throw std::runtime_error("a message from the script engine is larger than "
                                     + std::to_string(kMaxScriptMessage >> 20) + " MiB");
        std::string field(size, '\0');
        read_exactly(fd, field.data(), size, deadline, false);
        message.fields.push_back(std::move(field));
    }
    return message;
}

} // namespace mactools
