#pragma once

// Mach-O files made by the tests: thin and universal binaries whose slices carry an
// embedded code signature laid out as codesign lays it out (a SuperBlob with code
// directories, requirements, entitlements and a CMS blob signed by a test certificate,
// with or without a timestamp token from a test authority).

#include "test_signing_chain.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace test_macho {

constexpr std::uint32_t kCpuX86_64 = 0x01000007, kCpuArm64 = 0x0100000C;
constexpr std::uint32_t kExecute = 0x2, kDylib = 0x6;
constexpr std::uint8_t kSha1 = 1, kSha256 = 2;

// SHA-1 in slot 0 and a SHA-256 alternate, as codesign signs for older systems too.
std::vector<std::uint8_t> sha1_and_sha256();

// How a timestamp token is spoiled: left alone, one byte changed, or issued over other bytes.
enum class TimestampDamage { none, byte_changed, over_other_bytes };

struct Signature {
    bool present = true; // false: no LC_CODE_SIGNATURE at all
    // The code directories' hash types: the first in slot 0 (the one the CMS signs), the
    // others as alternates. {kSha1} is a signature of old tools; {kSha1, kSha256} today's.
    std::vector<std::uint8_t> hash_types = sha1_and_sha256();
    bool hardened_runtime = true;
    QString identifier = QStringLiteral("com.example.tool");
    QString team_id = QStringLiteral("EXAMPLE123");
    std::optional<QByteArray> entitlements; // the XML property list
    const TestCert* signer = nullptr; // nullptr: ad hoc (an empty CMS wrapper)
    QList<TestCert> chain; // certificates the CMS carries besides the signer's
    const TestCert* timestamp_authority = nullptr; // adds a timestamp token when set
    TimestampDamage timestamp_damage = TimestampDamage::none;
    bool change_code_after_signing = false; // a page no longer matches its hash
};

struct SliceLayout {
    std::uint32_t cpu_type = kCpuX86_64;
    std::uint32_t cpu_subtype = 3;
    std::uint32_t file_type = kExecute;
    // The SDK as LC_BUILD_VERSION states it (packed xxxx.yy.zz); nullopt: no version command.
    std::optional<std::uint32_t> sdk = 0x000E0000; // 14.0
    bool old_style_version = false; // LC_VERSION_MIN_MACOSX in place of LC_BUILD_VERSION
    Signature signature;
};

// One 64-bit little-endian slice.
QByteArray thin(const SliceLayout& layout);
// A universal file of the slices, each at a 4 KiB boundary.
QByteArray universal(const QList<SliceLayout>& slices);

// An entitlements property list; with get-task-allow true when `get_task_allow`.
QByteArray entitlements(bool get_task_allow);

} // namespace test_macho
