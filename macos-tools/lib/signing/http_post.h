#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mactools::signing {

// A plain HTTP/1.1 POST over a socket of its own, for the one request a timestamp needs:
// `body` is sent to `url` ("http://host[:port]/path") with `content_type`, and the body
// of a 200 answer is returned (sized by Content-Length, chunked, or up to the close),
// at most `max_answer` bytes. The whole exchange (resolving aside: connecting, sending,
// receiving) takes at most `timeout`. Throws std::runtime_error saying what failed: an address it cannot use (https://
// among them), a host it cannot resolve or reach, an answer that is not 200 or not HTTP.
std::vector<std::uint8_t> http_post(const std::string& url, const std::string& content_type,
                                    const std::vector<std::uint8_t>& body, std::chrono::milliseconds timeout,
                                    std::size_t max_answer);

// The body of an HTTP/1.1 `answer` (status line, headers, body) when its status is 200:
// sized by Content-Length, chunked, or the rest of the answer; at most `max_answer` bytes.
// Throws std::runtime_error naming `url` for anything else. http_post's own reading of
// what the server sent, on its own for the fuzz target.
std::vector<std::uint8_t> http_answer_body(const std::string& answer, const std::string& url, std::size_t max_answer);

} // namespace mactools::signing
