#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mactools {

// The messages between the installer and the process its Distribution's JavaScript runs in
// (script_engine_child.h): a kind, then strings. On the wire: the kind (one byte), the count
// of strings (u32, big-endian), then each string as its length (u32) and its bytes.
struct ScriptMessage {
    enum Kind : char {
        // installer → engine
        start = 'S', // script, target, memory budget (bytes), time budget (ms)
        set_choice = 'C', // id, title, description, selected, enabled, visible, upgrade action, then
                          // identifier and version of each package
        condition = 'E', // expression, choice id, what
        check = 'K', // expression, what
        receipt_answer = 'r', // nothing for no receipt; else identifier, version, prefix, install time
        // engine → installer
        ready = 'Y', // during start: the engine is made and limited, the script runs now
        done = 'D', // for start and set_choice
        value = 'V', // "1" or "0", for condition
        outcome = 'O', // passed ("1"/"0"), type, title, message, for check
        failed = 'X', // the InstallerScriptError's message
        log = 'L', // a line for the install log (system.log)
        receipt_question = 'R', // an identifier, for my.target.receiptForIdentifier
    };
    char kind = 0;
    std::vector<std::string> fields;
};

// The largest message either side accepts (a message this large is a runaway script's).
constexpr std::size_t kMaxScriptMessage = 64u << 20;

// The deadline of a send or a receive passed.
struct ScriptDeadlinePassed : std::runtime_error {
    ScriptDeadlinePassed() : std::runtime_error("the script engine did not answer in time") { }
};

// Writes one message. Throws std::runtime_error when the other side has gone, and, with a
// deadline, when it passes before everything is written.
void send_script_message(int fd, const ScriptMessage& message,
                         std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Reads one message: nullopt at end of file (the other side has gone). Throws
// std::runtime_error for a broken or oversized message, and ScriptDeadlinePassed when the
// deadline passes first.
std::optional<ScriptMessage> receive_script_message(int fd,
                                                    std::optional<std::chrono::steady_clock::time_point> deadline
                                                    = std::nullopt);

} // namespace mactools
