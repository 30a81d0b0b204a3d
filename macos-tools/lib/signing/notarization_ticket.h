#pragma once

// The notarization ticket Apple's notary service issues and `stapler` staples: behind a flat
// package's heap (the ticket, then a 16-byte trailer naming its length), or as an app's
// `Contents/CodeResources`. The ticket lists the hashes it vouches for (a package's TOC
// checksum, the cdhashes of code), with the time it was issued, signed by Apple's ticket
// signing certificate, whose chain it carries. Every layout is little-endian.

#include "field.h"
#include "trust_store.h"
#include "xar_archive.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mactools::signing {

namespace ticket_layout {
// The ticket's header, then the certificates (one DER SEQUENCE of them, leaf first), then the
// body, then the signature (DER) over header, certificates and body, zero-padded.
constexpr char kMagic[4] = {'s', '8', 'c', 'h'};
constexpr Field kHeaderMagic{"ticket magic", 0, 4};
constexpr Field kHeaderVersion{"ticket version", 4, 4};
constexpr Field kCertificatesLength{"ticket certificates length", 8, 4};
constexpr Field kBodyLength{"ticket body length", 12, 4};
constexpr std::size_t kHeaderSize = 16;

constexpr char kBodyMagic[4] = {'g', '8', 't', 'k'};
constexpr Field kBodyMagicField{"ticket body magic", 0, 4};
constexpr Field kBodyVersion{"ticket body version", 4, 2};
constexpr Field kHashLength{"ticket hash length", 6, 2};
constexpr Field kHashCount{"ticket hash count", 8, 4};
constexpr Field kIssued{"ticket issue time", 16, 8};
constexpr std::size_t kBodyHeaderSize = 24;
// Each hash: its type (a code directory's hash type: 1 SHA-1, 2 SHA-256, ...) and its first
// `hash length` bytes.

// The trailer stapled after a package's heap.
constexpr char kTrailerMagic[4] = {'t', '8', 'l', 'r'};
constexpr Field kTrailerMagicField{"ticket trailer magic", 0, 4};
constexpr Field kTrailerType{"ticket trailer type", 6, 2}; // 2: a ticket precedes it; 1 (length 0): none
constexpr std::uint64_t kTrailerOfTicket = 2;
constexpr Field kTrailerLength{"ticket length", 8, 8};
constexpr std::size_t kTrailerSize = 16;
} // namespace ticket_layout

// The hash types a ticket names, those of code directories.
constexpr std::uint8_t kTicketHashSha1 = 1, kTicketHashSha256 = 2;

struct TicketHash {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> prefix;
};

// What a ticket's bytes hold, read and bounded but not yet judged.
struct NotarizationTicket {
    std::vector<TicketHash> hashes;
    std::time_t issued = 0;
    std::vector<crypto::SharedX509> certificates; // leaf first
    std::vector<std::uint8_t> signed_bytes; // header, certificates and body
    std::vector<std::uint8_t> signature;

    // Whether the ticket names `hash` (of type `type`): its first bytes are one of the ticket's.
    bool names(std::uint8_t type, const std::vector<std::uint8_t>& hash) const;
};

// Reads a ticket. Throws FormatError naming what is wrong.
NotarizationTicket read_ticket(const std::uint8_t* data, std::size_t size);

enum class NotarizationState {
    absent, // nothing stapled
    trusted, // names this code, signed by Apple's ticket signer, chained to one of Apple's roots
    unchecked, // names this code and its signature verifies, but its chain could not be judged
    other_code, // a ticket of something else
    invalid, // unreadable, or its signature does not verify
};

struct NotarizationCheck {
    NotarizationState state = NotarizationState::absent;
    std::string problem; // what could not be checked, or what is wrong
};

// Judges `ticket` (its bytes) for the code whose hash is `hash` of type `type`: read, its
// signature verified with the leaf it carries, then the chain judged at the time the ticket
// was issued; trusted only when it ends in one of `trust`'s Apple roots and the leaf carries
// Apple's ticket-signing mark (1.2.840.113635.100.6.1.30).
NotarizationCheck check_ticket(const std::vector<std::uint8_t>& ticket, std::uint8_t type,
                               const std::vector<std::uint8_t>& hash, const TrustStore& trust);

// The same for code known by several hashes (an app's main executable, one cdhash per code
// directory and slice): the ticket must name one of `hashes`.
NotarizationCheck check_ticket(const std::vector<std::uint8_t>& ticket, const std::vector<TicketHash>& hashes,
                               const TrustStore& trust);

// The most a ticket may be: a reader of an app's Contents/CodeResources reads no more.
constexpr std::size_t kMaxTicketBytes = 1024 * 1024;

// The ticket stapled behind `archive`'s heap, when its trailer is there. Throws FormatError
// for a trailer whose ticket does not fit the file.
std::optional<std::vector<std::uint8_t>> stapled_ticket(const xar::Archive& archive);

// The hash type a ticket names a flat package by: that of its TOC checksum ("sha1", ...); 0
// for a style no ticket uses.
std::uint8_t ticket_hash_type(const std::string& checksum_style);

// The words after "Notarization: " for `check` ("trusted by the Apple notary service"); "" when
// nothing is stapled.
std::string notarization_text(const NotarizationCheck& check);

} // namespace mactools::signing
