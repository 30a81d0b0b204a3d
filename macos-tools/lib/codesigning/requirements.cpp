#include "requirements.h"

#include "byte_view.h"
#include "byte_writer.h"
#include "certificate_info.h"
#include "format_error.h"

#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

namespace mactools::codesigning {

namespace {

// Operations and match kinds of the requirement language's compiled form.
enum Op : std::uint32_t {
    opFalse = 0,
    opTrue = 1,
    opIdent = 2,
    opAppleAnchor = 3,
    opAnchorHash = 4,
    opInfoKey = 5,
    opAnd = 6,
    opOr = 7,
    opCDHash = 8,
    opNot = 9,
    opCertField = 11,
    opCertGeneric = 14,
    opAppleGenericAnchor = 15,
};
enum Match : std::uint32_t { matchExists = 0, matchEqual = 1 };
constexpr std::int32_t kLeaf = 0, kAnchor = -1;
constexpr std::uint32_t kExpressionForm = 1;

// The marks codesign's designated requirement names, as DER object identifiers.
const std::vector<std::uint8_t> kDeveloperIdAuthorityOid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x63, 0x64, 0x06, 0x02, 0x06};
const std::vector<std::uint8_t> kDeveloperIdApplicationOid
    = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x63, 0x64, 0x06, 0x01, 0x0d};

void data(ByteWriter& out, const void* bytes, std::size_t size)
{
    out.u32(static_cast<std::uint32_t>(size));
    out.bytes(bytes, size);
    out.zeros((4 - size % 4) % 4);
}
void text(ByteWriter& out, const std::string& s)
{
    data(out, s.data(), s.size());
}

std::vector<std::uint8_t> requirement_blob(const std::function<void(ByteWriter&)>& expression)
{
    std::vector<std::uint8_t> blob;
    ByteWriter out(blob);
    out.u32(kRequirementMagic);
    out.u32(0);
    out.u32(kExpressionForm);
    expression(out);
    out.put(Field{"length", 4, 4}, blob.size());
    return blob;
}

std::string subject_entry(X509* cert, int nid)
{
    X509_NAME* name = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at < 0)
        return {};
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    if (length < 0)
        return {};
    std::string value(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return value;
}

bool has_extension(X509* cert, const std::vector<std::uint8_t>& oid_der)
{
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(X509_get_ext(cert, i));
        const unsigned char* bytes = OBJ_get0_data(object);
        if (OBJ_length(object) == oid_der.size() && std::equal(oid_der.begin(), oid_der.end(), bytes))
            return true;
    }
    return false;
}

std::vector<std::uint8_t> sha1_of(X509* cert)
{
    const std::vector<std::uint8_t> der = crypto::to_der(cert);
    std::vector<std::uint8_t> digest(SHA_DIGEST_LENGTH);
    SHA1(der.data(), der.size(), digest.data());
    return digest;
}

// The reader of a compiled expression, for requirement_text.
struct ExpressionReader {
    const ByteView& view;
    std::size_t at;
    int depth = 0;

    std::uint32_t next()
    {
        const std::uint32_t value = view.u32(Field{"requirement", 0, 4}, at);
        at += 4;
        return value;
    }
    std::vector<std::uint8_t> blob()
    {
        const std::uint32_t size = next();
        const std::uint8_t* p = view.bytes(at, size);
        at += (size + 3) / 4 * 4;
        return {p, p + size};
    }
    // A string as the requirement language writes it: bare when it reads as a name (letters,
    // digits and dots, not starting with a digit), else in quotes.
    std::string quoted()
    {
        const std::vector<std::uint8_t> bytes = blob();
        const std::string text(bytes.begin(), bytes.end());
        bool bare = !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0]));
        for (char c : text)
            bare = bare && (std::isalnum(static_cast<unsigned char>(c)) || c == '.');
        return bare ? text : "\"" + text + "\"";
    }
    static std::string hex(const std::vector<std::uint8_t>& bytes)
    {
        static const char kHex[] = "0123456789abcdef";
        std::string out;
        for (std::uint8_t b : bytes) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        return out;
    }
    static std::string slot_name(std::int32_t slot)
    {
        if (slot == kLeaf)
            return "leaf";
        if (slot == kAnchor)
            return "root";
        return std::to_string(slot);
    }
    static std::string oid_text(const std::vector<std::uint8_t>& der)
    {
        const unsigned char* p = der.data();
        ASN1_OBJECT* object = nullptr;
        std::vector<std::uint8_t> full = {0x06, static_cast<std::uint8_t>(der.size())};
        full.insert(full.end(), der.begin(), der.end());
        p = full.data();
        object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(full.size()));
        if (object == nullptr)
            return "?";
        char buffer[128];
        OBJ_obj2txt(buffer, sizeof buffer, object, 1);
        ASN1_OBJECT_free(object);
        return buffer;
    }
    std::string match()
    {
        switch (next()) {
        case matchExists: return " /* exists */";
        case matchEqual: return " = " + quoted();
        default: throw FormatError("unknown match");
        }
    }
    std::string expression()
    {
        if (++depth > 64)
            throw FormatError("requirement nests too deeply");
        std::string out;
        switch (next()) {
        case opFalse: out = "never"; break;
        case opTrue: out = "always"; break;
        case opIdent: out = "identifier " + quoted(); break;
        case opAppleAnchor: out = "anchor apple"; break;
        case opAppleGenericAnchor: out = "anchor apple generic"; break;
        case opAnchorHash: {
            const std::int32_t slot = static_cast<std::int32_t>(next());
            out = "certificate " + slot_name(slot) + " = H\"" + hex(blob()) + "\"";
            break;
        }
        case opCDHash: out = "cdhash H\"" + hex(blob()) + "\""; break;
        case opAnd: {
            const std::string left = expression();
            out = left + " and " + expression();
            break;
        }
        case opOr: {
            const std::string left = expression();
            out = "(" + left + " or " + expression() + ")";
            break;
        }
        case opNot: out = "!" + expression(); break;
        case opCertField: {
            const std::int32_t slot = static_cast<std::int32_t>(next());
            const std::vector<std::uint8_t> field = blob();
            const std::string matched = match(); // read after the field: operands of + are unsequenced
            out = "certificate " + slot_name(slot) + "[" + std::string(field.begin(), field.end()) + "]" + matched;
            break;
        }
        case opCertGeneric: {
            const std::int32_t slot = static_cast<std::int32_t>(next());
            const std::string oid = oid_text(blob());
            const std::string matched = match();
            out = "certificate " + slot_name(slot) + "[field." + oid + "]" + matched;
            break;
        }
        case opInfoKey: {
            const std::string key = quoted();
            const std::string value = quoted();
            out = "info[" + key.substr(1, key.size() - 2) + "] = " + value;
            break;
        }
        default: throw FormatError("unknown requirement operation");
        }
        --depth;
        return out;
    }
};

// The evaluator of a compiled expression, for requirement_satisfied.
struct ExpressionJudge {
    ExpressionReader reader;
    const RequirementContext& context;

    X509* certificate(std::int32_t slot) const
    {
        const auto& certs = context.certificates;
        if (slot == kAnchor)
            return certs.empty() ? nullptr : certs.back();
        if (slot < 0 || static_cast<std::size_t>(slot) >= certs.size())
            return nullptr;
        return certs[static_cast<std::size_t>(slot)];
    }
    bool matches(const std::optional<std::string>& value)
    {
        switch (reader.next()) {
        case matchExists: return value.has_value();
        case matchEqual: {
            const std::vector<std::uint8_t> wanted = reader.blob();
            return value && *value == std::string(wanted.begin(), wanted.end());
        }
        default: throw FormatError("unknown match");
        }
    }
    bool judge()
    {
        if (++reader.depth > 64)
            throw FormatError("requirement nests too deeply");
        bool result = false;
        switch (reader.next()) {
        case opFalse: result = false; break;
        case opTrue: result = true; break;
        case opIdent: {
            const std::vector<std::uint8_t> id = reader.blob();
            result = context.identifier == std::string(id.begin(), id.end());
            break;
        }
        case opAppleAnchor:
        case opAppleGenericAnchor: result = context.apple_anchored; break;
        case opAnchorHash: {
            X509* cert = certificate(static_cast<std::int32_t>(reader.next()));
            const std::vector<std::uint8_t> hash = reader.blob();
            result = cert != nullptr && sha1_of(cert) == hash;
            break;
        }
        case opCDHash: {
            const std::vector<std::uint8_t> hash = reader.blob();
            result = std::find(context.cdhashes.begin(), context.cdhashes.end(), hash) != context.cdhashes.end();
            break;
        }
        case opAnd: {
            const bool left = judge();
            result = judge() && left;
            break;
        }
        case opOr: {
            const bool left = judge();
            result = judge() || left;
            break;
        }
        case opNot: result = !judge(); break;
        case opCertField: {
            X509* cert = certificate(static_cast<std::int32_t>(reader.next()));
            const std::vector<std::uint8_t> field = reader.blob();
            const std::string name(field.begin(), field.end());
            std::optional<std::string> value;
            const int nid = name == "subject.OU" ? NID_organizationalUnitName
                : name == "subject.CN"           ? NID_commonName
                : name == "subject.O"            ? NID_organizationName
                : name == "subject.C"            ? NID_countryName
                                                 : NID_undef;
            if (cert != nullptr && nid != NID_undef) {
                const std::string entry = subject_entry(cert, nid);
                if (!entry.empty())
                    value = entry;
            }
            result = matches(value);
            break;
        }
        case opCertGeneric: {
            X509* cert = certificate(static_cast<std::int32_t>(reader.next()));
            const std::vector<std::uint8_t> oid = reader.blob();
            result
                = matches(cert != nullptr && has_extension(cert, oid) ? std::optional<std::string>("") : std::nullopt);
            break;
        }
        case opInfoKey: // no Info.plist is judged here
            reader.blob();
            reader.blob();
            result = false;
            break;
        default: throw FormatError("unknown requirement operation");
        }
        --reader.depth;
        return result;
    }
};

} // namespace

bool requirement_satisfied(const std::vector<std::uint8_t>& requirement, const RequirementContext& context)
{
    try {
        const ByteView view(requirement.data(), requirement.size(), "requirement");
        if (view.size() < 12 || view.u32(Field{"magic", 0, 4}) != kRequirementMagic)
            return false;
        ExpressionJudge judge{ExpressionReader{view, 12}, context};
        return judge.judge();
    } catch (const FormatError&) {
        return false;
    }
}

std::vector<std::uint8_t> empty_requirement_set()
{
    return {0xFA, 0xDE, 0x0C, 0x01, 0, 0, 0, 12, 0, 0, 0, 0};
}

std::vector<std::uint8_t> designated_requirement_set(const std::vector<std::uint8_t>& designated)
{
    std::vector<std::uint8_t> set;
    ByteWriter out(set);
    out.u32(kRequirementSetMagic);
    out.u32(static_cast<std::uint32_t>(20 + designated.size()));
    out.u32(1);
    out.u32(kDesignatedRequirementType);
    out.u32(20);
    out.bytes(designated.data(), designated.size());
    return set;
}

std::vector<std::uint8_t> designated_requirement(const std::string& identifier, const SignerChain& chain)
{
    if (chain.certificates.empty())
        throw FormatError("a designated requirement needs the signer's certificate");
    X509* leaf = chain.certificates.front();
    X509* issuer = chain.certificates.size() > 1 ? chain.certificates[1] : nullptr;
    return requirement_blob([&](ByteWriter& out) {
        out.u32(opAnd);
        out.u32(opIdent);
        text(out, identifier);
        if (chain.apple_anchored) {
            out.u32(opAnd);
            out.u32(opAppleGenericAnchor);
            if (issuer != nullptr && has_extension(issuer, kDeveloperIdAuthorityOid)) {
                out.u32(opAnd);
                out.u32(opCertGeneric);
                out.u32(1);
                data(out, kDeveloperIdAuthorityOid.data(), kDeveloperIdAuthorityOid.size());
                out.u32(matchExists);
                out.u32(opAnd);
                out.u32(opCertGeneric);
                out.u32(kLeaf);
                data(out, kDeveloperIdApplicationOid.data(), kDeveloperIdApplicationOid.size());
                out.u32(matchExists);
                out.u32(opCertField);
                out.u32(kLeaf);
                text(out, "subject.OU");
                out.u32(matchEqual);
                text(out, subject_entry(leaf, NID_organizationalUnitName));
            } else {
                out.u32(opCertField);
                out.u32(kLeaf);
                text(out, "subject.CN");
                out.u32(matchEqual);
                text(out, subject_entry(leaf, NID_commonName));
            }
            return;
        }
        // The highest certificate that shares the leaf's organisation stands for the signer.
        std::size_t slot = 0;
        const std::string organization = subject_entry(leaf, NID_organizationName);
        if (!organization.empty())
            while (slot + 1 < chain.certificates.size()
                   && subject_entry(chain.certificates[slot + 1], NID_organizationName) == organization)
                ++slot;
        const bool is_root = slot + 1 == chain.certificates.size() && slot > 0;
        out.u32(opAnchorHash);
        out.u32(static_cast<std::uint32_t>(is_root ? kAnchor : static_cast<std::int32_t>(slot)));
        const std::vector<std::uint8_t> hash = sha1_of(chain.certificates[slot]);
        data(out, hash.data(), hash.size());
    });
}

std::string requirement_text(const std::vector<std::uint8_t>& requirement)
{
    try {
        const ByteView view(requirement.data(), requirement.size(), "requirement");
        if (view.size() < 12 || view.u32(Field{"magic", 0, 4}) != kRequirementMagic)
            return {};
        ExpressionReader reader{view, 12};
        return reader.expression();
    } catch (const FormatError&) {
        return {};
    }
}

std::vector<std::uint8_t> designated_of(const std::vector<std::uint8_t>& requirement_set)
{
    const ByteView view(requirement_set.data(), requirement_set.size(), "requirement set");
    if (view.size() < 12 || view.u32(Field{"magic", 0, 4}) != kRequirementSetMagic)
        return {};
    const std::uint32_t count = view.u32(Field{"count", 8, 4});
    for (std::uint32_t i = 0; i < count && i < 16; ++i) {
        const std::uint32_t type = view.u32(Field{"type", 12, 4}, i * 8);
        const std::uint32_t offset = view.u32(Field{"offset", 16, 4}, i * 8);
        if (type != kDesignatedRequirementType)
            continue;
        const std::uint32_t length = view.u32(Field{"length", 4, 4}, offset);
        const std::uint8_t* p = view.bytes(offset, length);
        return {p, p + length};
    }
    return {};
}

} // namespace mactools::codesigning
