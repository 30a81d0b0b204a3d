#pragma once

#include "byte_stream.h"

#include <memory>
#include <string>
#include <vector>

namespace mactools {

// The cpio stream inside a Payload or Scripts member, whatever its compression: one
// that payload_codecs.h recognises (gzip, pbzx), or none ("0707"). Anything else is
// refused with "unsupported payload format".
class PayloadDecoder : public ByteSource {
public:
    explicit PayloadDecoder(ByteSource& member);
    ~PayloadDecoder() override;
    std::size_t read(std::uint8_t* buffer, std::size_t size) override;

    const std::string& format_name() const { return format_; }

private:
    class Peeked;
    std::unique_ptr<Peeked> peeked_;
    std::unique_ptr<ByteSource> decoder_;
    ByteSource* top_ = nullptr;
    std::string format_;
};

} // namespace mactools
