#include "payload_decoder.h"

#include "format_error.h"
#include "payload_codecs.h"

#include <algorithm>
#include <cstring>

namespace mactools {

// Replays the first bytes that were read to recognise the format.
class PayloadDecoder::Peeked : public ByteSource {
public:
    explicit Peeked(ByteSource& inner) : inner_(inner)
    {
        while (head_.size() < 6) {
            std::uint8_t byte[6];
            const std::size_t got = inner_.read(byte, 6 - head_.size());
            if (got == 0)
                break;
            head_.insert(head_.end(), byte, byte + got);
        }
    }

    std::size_t read(std::uint8_t* buffer, std::size_t size) override
    {
        if (position_ < head_.size()) {
            const std::size_t n = std::min(size, head_.size() - position_);
            std::memcpy(buffer, head_.data() + position_, n);
            position_ += n;
            return n;
        }
        return inner_.read(buffer, size);
    }

    const std::vector<std::uint8_t>& head() const { return head_; }

private:
    ByteSource& inner_;
    std::vector<std::uint8_t> head_;
    std::size_t position_ = 0;
};

PayloadDecoder::PayloadDecoder(ByteSource& member) : peeked_(std::make_unique<Peeked>(member))
{
    const auto& head = peeked_->head();
    const auto& codecs = payload_codecs();
    const auto codec = std::find_if(codecs.begin(), codecs.end(),
                                    [&](const PayloadCodec& row) { return row.recognises(head.data(), head.size()); });
    if (codec != codecs.end()) {
        format_ = codec->name;
        decoder_ = codec->decoder(*peeked_);
    } else if (head.size() >= 4 && std::memcmp(head.data(), "0707", 4) == 0) {
        format_ = "cpio";
    } else if (head.empty()) {
        throw FormatError("the payload is empty");
    } else {
        std::string names;
        for (const PayloadCodec& row : codecs)
            names += std::string(names.empty() ? "" : ", ") + row.name;
        throw FormatError("unsupported payload format (neither " + names + " nor cpio)");
    }
    top_ = decoder_ ? decoder_.get() : static_cast<ByteSource*>(peeked_.get());
}

PayloadDecoder::~PayloadDecoder() = default;

std::size_t PayloadDecoder::read(std::uint8_t* buffer, std::size_t size)
{
    return top_->read(buffer, size);
}

} // namespace mactools
