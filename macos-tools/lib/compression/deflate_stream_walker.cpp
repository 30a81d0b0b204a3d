#include "deflate_stream_walker.h"

#include "format_error.h"

#include <array>
#include <cstring>
#include <string>

namespace mactools {

namespace {

[[noreturn]] void malformed(const std::string& what)
{
    throw FormatError("deflate stream: " + what);
}

// Reads bits least significant first, refilling a 64-bit buffer from the bytes; reading past
// the last byte throws.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) { }

    // Brings the buffer to at least 56 bits while the input lasts.
    void refill()
    {
        if (size_ - next_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
                word = __builtin_bswap64(word);
            bits_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56 && next_ < size_) {
            bits_ |= std::uint64_t(data_[next_++]) << count_;
            count_ += 8;
        }
    }

    // The next `n` bits (n <= 32), zeros past the end of the input; consume() checks.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t(1) << n) - 1)); }
    // The buffered bits; those past count() are zeros or the bytes that follow.
    std::uint64_t bits() const { return bits_; }

    void consume(unsigned n)
    {
        if (n > count_)
            malformed("ends inside a block");
        bits_ >>= n;
        count_ -= n;
    }

    std::uint32_t take(unsigned n)
    {
        if (count_ < n)
            refill();
        const std::uint32_t value = peek(n);
        consume(n);
        return value;
    }

    std::uint64_t position() const { return std::uint64_t(next_) * 8 - count_; }

    // Moves to bit `bit`, which lies within the input.
    void seek(std::uint64_t bit)
    {
        next_ = static_cast<std::size_t>(bit / 8);
        bits_ = 0;
        count_ = 0;
        refill();
        consume(static_cast<unsigned>(bit % 8));
    }

    // Drops the bits up to the next byte boundary.
    void align() { consume(count_ & 7); }

    // Moves forward by `bytes` whole bytes; the reader must be on a byte boundary.
    void skip_bytes(std::size_t bytes)
    {
        const std::size_t at = static_cast<std::size_t>(position() / 8);
        if (bytes > size_ - at)
            malformed("a stored block runs past the end of the data");
        next_ = at + bytes;
        bits_ = 0;
        count_ = 0;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
};

constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kTableBits = 11;
// The window the literal runs are read from: text is mostly literals of 5 to 9 bits, so a
// run usually covers one or two of them, and the 4 KiB table stays in the first-level cache.
constexpr unsigned kRunBits = 12;

constexpr std::array<std::uint8_t, 29> kLengthExtraBits
    = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits
    = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What a code's symbol takes from the stream: the code itself and the extra bits after it.
struct Symbol {
    std::uint32_t entry; // symbol << 16 | extra bits << 8 | code length; 0: no such code
    unsigned symbol() const { return entry >> 16; }
    unsigned code_length() const { return entry & 0xFF; }
    unsigned total_bits() const { return (entry & 0xFF) + ((entry >> 8) & 0xFF); }
};

// Which extra bits follow a symbol of a code.
enum class ExtraBits { None, Length, Distance };

unsigned extra_bits(ExtraBits kind, unsigned symbol)
{
    if (kind == ExtraBits::Length && symbol >= 257 && symbol < 257 + kLengthExtraBits.size())
        return kLengthExtraBits[symbol - 257];
    if (kind == ExtraBits::Distance && symbol < kDistanceExtraBits.size())
        return kDistanceExtraBits[symbol];
    return 0;
}

// A canonical Huffman code: a table indexed by the next kTableBits bits for the codes that
// short (almost every symbol), and the counts and sorted symbols to decode longer ones.
class HuffmanCode {
public:
    // `lengths[i]` is the code length of symbol i (0: unused). Incomplete codes are allowed
    // (a single distance code is common); over-subscribed ones are not.
    void build(const std::uint8_t* lengths, unsigned symbols, ExtraBits extra, const char* name)
    {
        extra_ = extra;
        has_steps_ = false;
        std::array<std::uint16_t, kMaxCodeLength + 1> offsets{};
        counts_.fill(0);
        for (unsigned s = 0; s < symbols; ++s)
            ++counts_[lengths[s]];
        counts_[0] = 0;
        int left = 1;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            left = left * 2 - counts_[length];
            if (left < 0)
                malformed(std::string("over-subscribed ") + name + " code");
        }
        for (unsigned length = 1; length < kMaxCodeLength; ++length)
            offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + counts_[length]);
        for (unsigned s = 0; s < symbols; ++s)
            if (lengths[s] != 0)
                sorted_[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

        // Canonical codes in order of (length, symbol); the table is indexed by the code's
        // bits as they arrive, i.e. reversed.
        table_.fill(0);
        std::uint32_t code = 0;
        unsigned index = 0;
        for (unsigned length = 1; length <= kTableBits; ++length) {
            for (unsigned i = 0; i < counts_[length]; ++i, ++index, ++code) {
                std::uint32_t reversed = 0;
                for (unsigned bit = 0; bit < length; ++bit)
                    reversed |= ((code >> bit) & 1u) << (length - 1 - bit);
                const std::uint32_t entry = make_entry(sorted_[index], length);
                for (std::uint32_t fill = reversed; fill < (1u << kTableBits); fill += 1u << length)
                    table_[fill] = entry;
            }
            code <<= 1;
        }
    }

    // The symbol whose code starts the (at least kMaxCodeLength) bits, zero entry if none.
    [[gnu::always_inline]] Symbol lookup(std::uint64_t bits) const
    {
        const std::uint32_t entry = table_[bits & ((1u << kTableBits) - 1)];
        return {entry != 0 ? entry : lookup_long(bits)};
    }

    // Only the table: zero for a code longer than kTableBits bits (or none).
    Symbol lookup_short(std::uint64_t bits) const { return {table_[bits & ((1u << kTableBits) - 1)]}; }

    // What a literal/length code's next kRunBits bits begin with, for a walk that only needs
    // to know how far each symbol reaches.
    void build_steps();
    bool has_steps() const { return has_steps_; }
    // One of: the bits that the literals (symbols below 256) at the start of `bits` take, as
    // many as lie wholly within kRunBits bits; kMatchStep with the bits of a length code and
    // its extra bits (a distance follows); kEndStep with the end-of-block code's length;
    // 0 when the next symbol is none, a longer code or no valid length.
    static constexpr std::uint16_t kMatchStep = 0x100, kEndStep = 0x200;
    [[gnu::always_inline]] unsigned step(std::uint64_t bits) const { return steps_[bits & ((1u << kRunBits) - 1)]; }

private:
    std::uint32_t make_entry(unsigned symbol, unsigned length) const
    {
        return static_cast<std::uint32_t>(symbol) << 16 | extra_bits(extra_, symbol) << 8 | length;
    }

    // Bit by bit, for codes longer than the table (or bits that are no code at all).
    std::uint32_t lookup_long(std::uint64_t bits) const
    {
        int code = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            code |= static_cast<int>((bits >> (length - 1)) & 1u);
            const int count = counts_[length];
            if (code - first < count)
                return make_entry(sorted_[static_cast<std::size_t>(index + code - first)], length);
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return 0;
    }

    std::array<std::uint32_t, 1u << kTableBits> table_{};
    std::array<std::uint16_t, 1u << kRunBits> steps_{};
    bool has_steps_ = false; // steps_ made for the code as it is now
    std::array<std::uint16_t, kMaxCodeLength + 1> counts_{};
    std::array<std::uint16_t, 288> sorted_{};
    ExtraBits extra_ = ExtraBits::None;
};

void HuffmanCode::build_steps()
{
    // runs[(1 << width) + bits]: how many bits the literals wholly within the first `width`
    // bits take, each width's answers built from the narrower ones'.
    std::array<std::uint8_t, 2u << kRunBits> runs{};
    for (unsigned width = 1; width <= kRunBits; ++width) {
        for (std::uint32_t bits = 0; bits < (1u << width); ++bits) {
            const Symbol next = lookup_short(bits);
            const unsigned length = next.code_length();
            if (next.entry == 0 || next.symbol() >= 256 || length > width)
                continue;
            runs[(1u << width) + bits]
                = static_cast<std::uint8_t>(length + runs[(1u << (width - length)) + (bits >> length)]);
        }
    }
    for (std::uint32_t window = 0; window < (1u << kRunBits); ++window) {
        const Symbol first = lookup_short(window);
        std::uint16_t step = runs[(1u << kRunBits) + window];
        if (first.entry != 0 && first.symbol() == 256)
            step = static_cast<std::uint16_t>(kEndStep | first.code_length());
        else if (first.entry != 0 && first.symbol() > 256 && first.symbol() <= 285)
            step = static_cast<std::uint16_t>(kMatchStep | first.total_bits());
        steps_[window] = step;
    }
    has_steps_ = true;
}

// Decodes the next symbol of `code` with its extra bits; the reader must hold enough bits
// unless the input is nearly spent (consume() then throws).
[[gnu::always_inline]] inline unsigned take_symbol(BitReader& reader, const HuffmanCode& code)
{
    const Symbol symbol = code.lookup(reader.peek(kMaxCodeLength));
    if (symbol.entry == 0)
        malformed("bits that are no code of the block's Huffman tables");
    reader.consume(symbol.total_bits());
    return symbol.symbol();
}

struct FixedCodes {
    HuffmanCode literals;
    HuffmanCode distances;
    FixedCodes()
    {
        std::array<std::uint8_t, 288> lengths{};
        for (unsigned s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        literals.build(lengths.data(), 288, ExtraBits::Length, "fixed literal/length");
        literals.build_steps();
        lengths.fill(5);
        distances.build(lengths.data(), 30, ExtraBits::Distance, "fixed distance");
    }
};

void read_dynamic_codes(BitReader& reader, HuffmanCode& literals, HuffmanCode& distances)
{
    static constexpr std::array<std::uint8_t, 19> kOrder
        = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const unsigned literal_count = reader.take(5) + 257;
    const unsigned distance_count = reader.take(5) + 1;
    const unsigned length_code_count = reader.take(4) + 4;
    if (literal_count > 286 || distance_count > 30)
        malformed("a dynamic block declares too many codes");

    std::array<std::uint8_t, 19> length_code_lengths{};
    for (unsigned i = 0; i < length_code_count; ++i)
        length_code_lengths[kOrder[i]] = static_cast<std::uint8_t>(reader.take(3));
    HuffmanCode length_code;
    length_code.build(length_code_lengths.data(), 19, ExtraBits::None, "code length");

    std::array<std::uint8_t, 286 + 30> lengths{};
    const unsigned total = literal_count + distance_count;
    for (unsigned i = 0; i < total;) {
        reader.refill();
        const unsigned symbol = take_symbol(reader, length_code);
        if (symbol < 16) {
            lengths[i++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0)
                malformed("a repeated code length with nothing before it");
            value = lengths[i - 1];
            repeat = 3 + reader.take(2);
        } else if (symbol == 17) {
            repeat = 3 + reader.take(3);
        } else {
            repeat = 11 + reader.take(7);
        }
        if (repeat > total - i)
            malformed("code lengths run past the declared count");
        for (; repeat > 0; --repeat)
            lengths[i++] = value;
    }
    if (lengths[256] == 0)
        malformed("a dynamic block without an end-of-block code");
    literals.build(lengths.data(), literal_count, ExtraBits::Length, "literal/length");
    distances.build(lengths.data() + literal_count, distance_count, ExtraBits::Distance, "distance");
}

// Takes one literal or length/distance pair (at most 15 + 5 + 15 + 13 bits) from a reader
// just refilled; true at the end-of-block code. Literals and matches alternate
// unpredictably, so a distance code is looked up either way and only the amount consumed
// depends on which it was; a bad length or distance code is noted in `invalid`.
[[gnu::always_inline]] inline bool take_one_symbol(BitReader& reader, const HuffmanCode& literals,
                                                   const HuffmanCode& distances, bool& invalid)
{
    const Symbol literal = literals.lookup(reader.bits());
    if (literal.entry == 0)
        malformed("bits that are no literal/length code of the block");
    const unsigned symbol = literal.symbol();
    const bool is_match = symbol > 256;
    const std::uint64_t rest = reader.bits() >> literal.total_bits();
    Symbol distance = distances.lookup_short(rest);
    if (distance.entry == 0 && is_match)
        distance = distances.lookup(rest);
    invalid |= symbol > 285 || (is_match && (distance.entry == 0 || distance.symbol() > 29));
    reader.consume(literal.total_bits() + (is_match ? distance.total_bits() : 0));
    return symbol == 256;
}

// Symbols a block's walk takes one at a time before it builds the literal code's step
// table, which costs more than it saves in a short block.
constexpr unsigned kSymbolsBeforeSteps = 4096;

// Walks a block's symbols from several places at once, so that the processor works on
// several chains of dependent table lookups together instead of waiting on one.
//
// A walk started at an arbitrary bit inside a block reads garbage at first, but a Huffman
// code falls into step with the true symbol boundaries within a few symbols. The first lane
// starts where the block's walk stands (a true boundary); lane i starts i spans further on
// and notes the first positions it steps to. Once a lane is done, the walk from the true
// boundaries goes on symbol by symbol until it lands on a position the next lane noted:
// from there on both walks are the same walk, so the true one passes that lane's last
// position too, and every symbol in between was a valid literal or length/distance pair
// (a lane stops before the end-of-block code and before any bits it cannot step over). A
// walk that never lands on a noted position, or that reaches something a lane stopped on,
// ends there, and the careful walk goes on from it. Lanes read only within the buffer.
class LaneWalk {
public:
    LaneWalk(const std::uint8_t* data, std::size_t size, const HuffmanCode& literals, const HuffmanCode& distances)
        : data_(data), size_(size), literals_(literals), distances_(distances)
    {
    }

    // A true symbol boundary of the block at or after `from` (itself one) that the walk
    // reaches through valid symbols only; `from` itself when there is too little input left.
    // `out_of_step` is set when a lane never fell into step with the true boundaries (codes
    // of nearly one length do not), so that its work was lost.
    std::uint64_t forward(std::uint64_t from, bool& out_of_step) const
    {
        if (from / 8 + kLanes * kSpan / 8 + kMargin > size_)
            return from;
        // The lanes' positions, each lane's goal one span on from its start; lanes 1 to 3
        // note where they stand at their first kNoted steps.
        std::uint64_t p0 = from, p1 = from + kSpan, p2 = from + 2 * kSpan, p3 = from + 3 * kSpan;
        std::array<std::uint64_t, kLanes> position{}, goal{};
        for (unsigned lane = 0; lane < kLanes; ++lane)
            goal[lane] = from + (lane + 1) * kSpan;
        std::array<bool, kLanes> stopped{}, frozen{};
        std::array<std::array<std::uint64_t, kNoted>, kLanes> noted;
        unsigned noted_count = 0;
        for (;;) {
            // Rounds of steps without a test that depends on the bits, so that the lanes'
            // chains of lookups overlap. A lane that meets what it cannot step over stays
            // where it is until the round ends; a frozen lane stays where it is.
            const bool note = noted_count < kNoted;
            for (unsigned round = 0; round < kRound; ++round) {
                if (note) {
                    noted[1][noted_count + round] = p1;
                    noted[2][noted_count + round] = p2;
                    noted[3][noted_count + round] = p3;
                }
                const std::uint64_t n0 = quick_step(p0), n1 = quick_step(p1), n2 = quick_step(p2), n3 = quick_step(p3);
                p0 = frozen[0] ? p0 : n0;
                p1 = frozen[1] ? p1 : n1;
                p2 = frozen[2] ? p2 : n2;
                p3 = frozen[3] ? p3 : n3;
            }
            if (note)
                noted_count += kRound;
            position = {p0, p1, p2, p3};
            bool busy = false;
            for (unsigned lane = 0; lane < kLanes; ++lane) {
                if (frozen[lane])
                    continue;
                if (quick_step(position[lane]) == position[lane]) {
                    // The end of the block, bits that are no code, or a code longer than
                    // the tables': only the last goes on.
                    const std::uint64_t next = symbol_from(position[lane]);
                    stopped[lane] = next == position[lane];
                    position[lane] = next;
                }
                frozen[lane] = stopped[lane] || position[lane] >= goal[lane];
                busy |= !frozen[lane];
            }
            if (stopped[0])
                return position[0];
            if (!busy)
                break;
            p0 = position[0];
            p1 = position[1];
            p2 = position[2];
            p3 = position[3];
        }
        std::uint64_t at = position[0];
        for (unsigned lane = 1; lane < kLanes; ++lane) {
            unsigned seen = 0;
            for (;;) {
                while (seen < noted_count && noted[lane][seen] < at)
                    ++seen;
                if (seen == noted_count) {
                    out_of_step = true;
                    return at;
                }
                if (noted[lane][seen] == at)
                    break;
                const std::uint64_t next = symbol_from(at);
                if (next == at)
                    return at;
                at = next;
            }
            at = position[lane];
            if (stopped[lane])
                return at;
        }
        return at;
    }

private:
    static constexpr unsigned kLanes = 4; // as p0 to p3 above
    static constexpr std::uint64_t kSpan = 16384; // bits between the lanes' starts
    static constexpr unsigned kRound = 16; // steps between the tests of the lanes' goals
    static constexpr unsigned kNoted = 4 * kRound; // the positions a lane notes
    // Past its goal a lane takes at most a round's steps and one symbol (48 bits each), then
    // reads 8 bytes.
    static constexpr std::size_t kMargin = (kRound + 1) * 48 / 8 + 8 + 8;

    // At least 57 bits from bit `at`, which lies at least 8 bytes before the end.
    std::uint64_t bits_at(std::uint64_t at) const
    {
        std::uint64_t word;
        std::memcpy(&word, data_ + at / 8, 8);
        if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
            word = __builtin_bswap64(word);
        return word >> (at % 8);
    }

    // Past a run of literals or one length/distance pair from the symbol boundary `at`, from
    // the tables alone and without a branch on what the bits hold; `at` itself when the next
    // symbol is the end of the block, no valid code, or a code longer than the tables'.
    [[gnu::always_inline]] std::uint64_t quick_step(std::uint64_t at) const
    {
        const std::uint64_t bits = bits_at(at);
        const unsigned step = literals_.step(bits);
        const unsigned length_bits = step & 0xFF;
        const bool match = (step & HuffmanCode::kMatchStep) != 0;
        const Symbol distance = distances_.lookup_short(bits >> length_bits);
        // Bitwise, not logical, operators: no branches.
        const unsigned bad = unsigned(step == 0) | unsigned((step & HuffmanCode::kEndStep) != 0)
            | (unsigned(match) & (unsigned(distance.entry == 0) | unsigned(distance.symbol() > 29)));
        const unsigned taken = length_bits + (distance.total_bits() & (0u - unsigned(match)));
        return at + (taken & (bad - 1));
    }

    // Past exactly one literal or length/distance pair; `at` itself as step_from says.
    // (Lookups of codes longer than the tables' are taken here.)
    std::uint64_t symbol_from(std::uint64_t at) const
    {
        const std::uint64_t bits = bits_at(at);
        const Symbol literal = literals_.lookup(bits);
        if (literal.entry == 0 || literal.symbol() == 256 || literal.symbol() > 285)
            return at;
        unsigned taken = literal.total_bits();
        if (literal.symbol() > 256) {
            const Symbol distance = distances_.lookup(bits >> taken);
            if (distance.entry == 0 || distance.symbol() > 29)
                return at;
            taken += distance.total_bits();
        }
        return at + taken;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const HuffmanCode& literals_;
    const HuffmanCode& distances_;
};

// Decodes symbols up to and including the end-of-block code, refilling the reader (at least
// 56 bits while the input lasts) before each step. A bad length or distance code is reported
// when the block ends, or sooner when the bits after it run out.
void skip_compressed_block(BitReader& shared_reader, const std::uint8_t* data, std::size_t size, HuffmanCode& literals,
                           const HuffmanCode& distances)
{
    BitReader reader = shared_reader; // a local copy stays in registers
    bool invalid = false;
    bool ended = false;
    if (!literals.has_steps()) {
        for (unsigned taken = 0; taken < kSymbolsBeforeSteps && !ended; ++taken) {
            reader.refill();
            ended = take_one_symbol(reader, literals, distances, invalid);
        }
        if (!ended)
            literals.build_steps();
    }
    const LaneWalk lanes(data, size, literals, distances);
    // Steps taken one by one before the lanes are tried again: one after the lanes stopped
    // far on (at what stopped them), more where they got nowhere. A block whose lanes fell
    // out of step is walked one lane to its end.
    constexpr unsigned kStepsAfterLanes = 64;
    unsigned careful_steps = 0;
    bool out_of_step = false;
    while (!ended) {
        if (careful_steps == 0 && !invalid && !out_of_step) {
            const std::uint64_t at = reader.position();
            const std::uint64_t to = lanes.forward(at, out_of_step);
            if (to != at)
                reader.seek(to);
            careful_steps = to - at >= 1024 ? 1 : kStepsAfterLanes;
        }
        --careful_steps;
        reader.refill();
        // Runs of literals are only stepped over: a refill holds at least 56 bits, enough for
        // four runs of at most 12. A length code found in the same table is followed by its
        // distance (at most 12 + 5 + 15 + 13 bits in all).
        const unsigned step = literals.step(reader.bits());
        if (step != 0 && step < HuffmanCode::kMatchStep) {
            reader.consume(step);
            for (int more = 0; more < 3; ++more) {
                const unsigned run = literals.step(reader.bits());
                if (run == 0 || run >= HuffmanCode::kMatchStep)
                    break;
                reader.consume(run);
            }
        } else if (step & HuffmanCode::kMatchStep) {
            const std::uint64_t rest = reader.bits() >> (step & 0xFF);
            const Symbol distance = distances.lookup(rest);
            invalid |= distance.entry == 0 || distance.symbol() > 29;
            reader.consume((step & 0xFF) + distance.total_bits());
        } else if (step & HuffmanCode::kEndStep) {
            reader.consume(step & 0xFF);
            ended = true;
        } else {
            ended = take_one_symbol(reader, literals, distances, invalid);
        }
    }
    if (invalid)
        malformed("invalid length or distance code");
    shared_reader = reader;
}

} // namespace

DeflateStreamEnds find_deflate_stream_ends(const std::uint8_t* data, std::size_t size)
{
    static FixedCodes fixed; // its step table is built at once: never written again
    BitReader reader(data, size);
    HuffmanCode literals, distances;
    DeflateStreamEnds ends;
    for (bool final_block = false; !final_block;) {
        reader.refill();
        ends.last_block_bit = reader.position();
        final_block = reader.take(1) != 0;
        switch (reader.take(2)) {
        case 0: {
            reader.align();
            const std::uint32_t length = reader.take(16);
            if ((reader.take(16) ^ 0xFFFFu) != length)
                malformed("a stored block's length and its complement disagree");
            reader.skip_bytes(length);
            break;
        }
        case 1: skip_compressed_block(reader, data, size, fixed.literals, fixed.distances); break;
        case 2:
            read_dynamic_codes(reader, literals, distances);
            skip_compressed_block(reader, data, size, literals, distances);
            break;
        default: malformed("a block of the reserved type 3");
        }
    }
    ends.end_bit = reader.position();
    return ends;
}

} // namespace mactools
