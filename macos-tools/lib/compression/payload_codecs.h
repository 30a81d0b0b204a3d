#pragma once

#include "byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mactools {

// A compression a Payload or Scripts member may be stored in: how it is recognised and
// read (PayloadDecoder) and how it is written (write_payload). A new compression is its
// coder and its row in payload_codecs.cpp.
struct PayloadCodec {
    // As PayloadDecoder::format_name() and the install log give it ("gzip", "pbzx").
    const char* name;
    // Whether a member starting with `head` (its first bytes: 6, fewer when it is shorter)
    // is in this compression.
    bool (*recognises)(const std::uint8_t* head, std::size_t size);
    // The cpio stream inside `member`.
    std::unique_ptr<ByteSource> (*decoder)(ByteSource& member);
    // A sink compressing into `output` at `level` with up to `threads` threads (0: one per
    // processor).
    std::unique_ptr<ByteSink> (*writer)(ByteSink& output, int level, unsigned threads);
};

// Every compression, in the order members are tried against them.
const std::vector<PayloadCodec>& payload_codecs();

// The compression called `name`; std::invalid_argument when none is.
const PayloadCodec& payload_codec(const std::string& name);

} // namespace mactools
