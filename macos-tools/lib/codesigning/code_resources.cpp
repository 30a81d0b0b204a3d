#include "code_resources.h"

#include "plist.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace mactools::codesigning {

namespace {

bool starts_with(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}
bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// A localized resource: Resources/<anything>.lproj/<more>.
bool in_lproj(const std::string& path)
{
    return starts_with(path, "Resources/") && path.find(".lproj/", 10) != std::string::npos;
}

// A rule of the seal: its pattern as the property list writes it, and the test that pattern
// stands for (the patterns are a fixed set, so each is matched by hand rather than by a regular
// expression engine, which costs a tenth of a large app's signing).
struct Rule {
    const char* pattern;
    double weight;
    bool omit;
    bool optional;
    bool nested;
    bool plain; // written as <true/>
    bool (*matches)(const std::string& path);
};

bool resources(const std::string& p)
{
    return starts_with(p, "Resources/");
}
bool lproj(const std::string& p)
{
    return in_lproj(p);
}
bool locversion(const std::string& p)
{
    return in_lproj(p) && ends_with(p, ".lproj/locversion.plist");
}
bool base_lproj(const std::string& p)
{
    return starts_with(p, "Resources/Base.lproj/");
}
bool version_plist(const std::string& p)
{
    return p == "version.plist";
}
bool dsym(const std::string& p)
{
    return p.find(".dSYM/") != std::string::npos || ends_with(p, ".dSYM");
}
bool ds_store(const std::string& p)
{
    return p == ".DS_Store" || ends_with(p, "/.DS_Store");
}
bool nested_folder(const std::string& p)
{
    for (const char* folder : {"Frameworks/", "SharedFrameworks/", "PlugIns/", "Plug-ins/", "XPCServices/", "Helpers/",
                               "MacOS/", "Library/Automator/", "Library/Spotlight/", "Library/LoginItems/"})
        if (starts_with(p, folder))
            return true;
    return false;
}
bool anything(const std::string&)
{
    return true;
}
bool info_plist(const std::string& p)
{
    return p == "Info.plist";
}
bool pkg_info(const std::string& p)
{
    return p == "PkgInfo";
}
bool top_level(const std::string& p)
{
    return !p.empty() && p.find('/') == std::string::npos;
}
bool provisioning_profile(const std::string& p)
{
    return p == "embedded.provisionprofile";
}

// The rules a Mac writes for a bundle, in the order of their keys.
const std::vector<Rule>& version1_rules()
{
    static const std::vector<Rule> rules = {
        {"^Resources/", 1, false, false, false, true, resources},
        {"^Resources/.*\\.lproj/", 1000, false, true, false, false, lproj},
        {"^Resources/.*\\.lproj/locversion.plist$", 1100, true, false, false, false, locversion},
        {"^Resources/Base\\.lproj/", 1010, false, false, false, false, base_lproj},
        {"^version.plist$", 1, false, false, false, true, version_plist},
    };
    return rules;
}

const std::vector<Rule>& version2_rules()
{
    static const std::vector<Rule> rules = {
        {".*\\.dSYM($|/)", 11, false, false, false, false, dsym},
        {"^(.*/)?\\.DS_Store$", 2000, true, false, false, false, ds_store},
        {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
         "(Automator|Spotlight|LoginItems))/",
         10, false, false, true, false, nested_folder},
        {"^.*", 1, false, false, false, true, anything},
        {"^Info\\.plist$", 20, true, false, false, false, info_plist},
        {"^PkgInfo$", 20, true, false, false, false, pkg_info},
        {"^Resources/", 20, false, false, false, false, resources},
        {"^Resources/.*\\.lproj/", 1000, false, true, false, false, lproj},
        {"^Resources/.*\\.lproj/locversion.plist$", 1100, true, false, false, false, locversion},
        {"^Resources/Base\\.lproj/", 1010, false, false, false, false, base_lproj},
        {"^[^/]+$", 10, false, false, true, false, top_level},
        {"^embedded\\.provisionprofile$", 20, false, false, false, false, provisioning_profile},
        {"^version\\.plist$", 20, false, false, false, false, version_plist},
    };
    return rules;
}

const Rule* best_rule(const std::vector<Rule>& rules, const std::string& path)
{
    const Rule* best = nullptr;
    for (const Rule& rule : rules)
        if (rule.matches(path) && (best == nullptr || rule.weight > best->weight))
            best = &rule;
    return best;
}

std::vector<std::uint8_t> digest_file(const fs::path& path, const EVP_MD* md, std::vector<std::uint8_t>* second,
                                      const EVP_MD* md2)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_MD_CTX* context2 = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, md, nullptr);
    EVP_DigestInit_ex(context2, md2, nullptr);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        EVP_DigestUpdate(context, buffer.data(), got);
        EVP_DigestUpdate(context2, buffer.data(), got);
    }
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    digest.resize(length);
    second->resize(EVP_MAX_MD_SIZE);
    EVP_DigestFinal_ex(context2, second->data(), &length);
    second->resize(length);
    EVP_MD_CTX_free(context);
    EVP_MD_CTX_free(context2);
    return digest;
}

plist::Value data_value(const std::vector<std::uint8_t>& bytes)
{
    plist::Value value;
    value.kind = plist::Value::Kind::Data;
    value.text.assign(bytes.begin(), bytes.end());
    return value;
}

plist::Value rules_value(const std::vector<Rule>& rules)
{
    plist::Value dict = plist::Value::new_dict();
    for (const Rule& rule : rules) {
        if (rule.plain) {
            dict.dict.push_back({rule.pattern, plist::Value::boolean_value(true)});
            continue;
        }
        plist::Value entry = plist::Value::new_dict();
        if (rule.nested)
            entry.dict.push_back({"nested", plist::Value::boolean_value(true)});
        if (rule.omit)
            entry.dict.push_back({"omit", plist::Value::boolean_value(true)});
        if (rule.optional)
            entry.dict.push_back({"optional", plist::Value::boolean_value(true)});
        entry.dict.push_back({"weight", plist::Value::real_value(rule.weight)});
        dict.dict.push_back({rule.pattern, std::move(entry)});
    }
    return dict;
}

bool is_bundle_folder(const std::string& name)
{
    static const char* kExtensions[]
        = {".app", ".framework", ".xpc", ".appex", ".bundle", ".plugin", ".kext", ".systemextension"};
    for (const char* extension : kExtensions) {
        const std::string e(extension);
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

void walk(const fs::path& contents, const fs::path& folder, const std::string& main_executable,
          const NestedLookup& nested, std::vector<SealedEntry>& out)
{
    std::vector<fs::directory_entry> children;
    for (const fs::directory_entry& child : fs::directory_iterator(folder))
        children.push_back(child);
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& child : children) {
        const std::string relative = child.path().lexically_relative(contents).generic_string();
        if (relative == "_CodeSignature" || relative == main_executable || relative == "CodeResources")
            continue;
        const fs::file_status status = child.symlink_status();
        const Rule* rule = best_rule(version2_rules(), relative);
        if (fs::is_directory(status)) {
            if (rule != nullptr && rule->nested && is_bundle_folder(child.path().filename().string())) {
                if (auto code = nested(relative, true)) {
                    SealedEntry entry;
                    entry.path = relative;
                    entry.kind = SealedEntry::Kind::nested;
                    entry.cdhash = code->cdhash;
                    entry.requirement = code->requirement;
                    out.push_back(std::move(entry));
                    continue;
                }
            }
            walk(contents, child.path(), main_executable, nested, out);
            continue;
        }
        if (rule == nullptr || rule->omit)
            continue;
        SealedEntry entry;
        entry.path = relative;
        entry.optional = rule->optional;
        const Rule* old_rule = best_rule(version1_rules(), relative);
        entry.in_version1 = old_rule != nullptr && !old_rule->omit;
        if (fs::is_symlink(status)) {
            entry.kind = SealedEntry::Kind::symlink;
            entry.target = fs::read_symlink(child.path()).string();
            entry.in_version1 = false;
        } else if (fs::is_regular_file(status)) {
            std::optional<NestedCode> code = rule->nested ? nested(relative, false) : std::nullopt;
            if (code) {
                entry.kind = SealedEntry::Kind::nested;
                entry.cdhash = code->cdhash;
                entry.requirement = code->requirement;
                entry.in_version1 = false;
            } else {
                entry.source = child.path().string(); // hashed once the walk is done
            }
        } else {
            continue; // sockets, devices: nothing to seal
        }
        out.push_back(std::move(entry));
    }
}

std::string base64_of(const std::string& raw)
{
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int length
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// An entry of files or files2 as a comparable text: what it seals.
std::map<std::string, std::string> sealed_map(const plist::Value* files)
{
    std::map<std::string, std::string> out;
    if (files == nullptr)
        return out;
    for (const plist::DictEntry& entry : files->dict) {
        const plist::Value& value = entry.value;
        std::string what;
        if (value.kind == plist::Value::Kind::Data)
            what = "hash:" + base64_of(value.text);
        else if (value.kind == plist::Value::Kind::Dict) {
            for (const char* key : {"hash2", "symlink", "cdhash", "requirement"})
                if (const plist::Value* part = value.get(key))
                    what += std::string(key) + ":"
                        + (part->kind == plist::Value::Kind::Data ? base64_of(part->text) : part->text) + ";";
            if (const plist::Value* optional = value.get("optional"); optional != nullptr && optional->boolean)
                what += "optional";
        }
        out[entry.key] = what;
    }
    return out;
}

} // namespace

std::vector<SealedEntry> seal_resources(const std::string& contents, const std::string& main_executable,
                                        const NestedLookup& nested)
{
    std::vector<SealedEntry> entries;
    walk(fs::path(contents), fs::path(contents), main_executable, nested, entries);
    // The files' hashes, on a few threads taking the next file in turn.
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto work = [&] {
        for (std::size_t i = next++; i < entries.size(); i = next++) {
            SealedEntry& entry = entries[i];
            if (entry.kind != SealedEntry::Kind::file)
                continue;
            try {
                entry.sha1 = digest_file(entry.source, EVP_sha1(), &entry.sha256, EVP_sha256());
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                failure = std::current_exception();
            }
        }
    };
    const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
        workers.emplace_back(work);
    work();
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
    std::sort(entries.begin(), entries.end(),
              [](const SealedEntry& a, const SealedEntry& b) { return a.path < b.path; });
    return entries;
}

std::string code_resources_xml(const std::vector<SealedEntry>& entries, bool with_sha1)
{
    plist::Value files = plist::Value::new_dict();
    plist::Value files2 = plist::Value::new_dict();
    for (const SealedEntry& entry : entries) {
        if (entry.in_version1 && entry.kind == SealedEntry::Kind::file) {
            if (entry.optional) {
                plist::Value value = plist::Value::new_dict();
                value.dict.push_back({"hash", data_value(entry.sha1)});
                value.dict.push_back({"optional", plist::Value::boolean_value(true)});
                files.dict.push_back({entry.path, std::move(value)});
            } else {
                files.dict.push_back({entry.path, data_value(entry.sha1)});
            }
        }
        plist::Value value = plist::Value::new_dict();
        switch (entry.kind) {
        case SealedEntry::Kind::file:
            if (with_sha1)
                value.dict.push_back({"hash", data_value(entry.sha1)});
            value.dict.push_back({"hash2", data_value(entry.sha256)});
            break;
        case SealedEntry::Kind::symlink: value.dict.push_back({"symlink", plist::Value::string(entry.target)}); break;
        case SealedEntry::Kind::nested:
            value.dict.push_back({"cdhash", data_value(entry.cdhash)});
            value.dict.push_back({"requirement", plist::Value::string(entry.requirement)});
            break;
        }
        if (entry.optional)
            value.dict.push_back({"optional", plist::Value::boolean_value(true)});
        files2.dict.push_back({entry.path, std::move(value)});
    }
    plist::Value root = plist::Value::new_dict();
    root.dict.push_back({"files", std::move(files)});
    root.dict.push_back({"files2", std::move(files2)});
    root.dict.push_back({"rules", rules_value(version1_rules())});
    root.dict.push_back({"rules2", rules_value(version2_rules())});
    return plist::write_xml(root);
}

std::optional<SealCounts> seal_counts(const std::vector<std::uint8_t>& code_resources)
{
    try {
        const plist::Value root = plist::parse(code_resources.data(), code_resources.size());
        SealCounts counts;
        if (const plist::Value* rules = root.get("rules2"))
            counts.rules = rules->dict.size();
        if (const plist::Value* files = root.get("files2"))
            counts.files = files->dict.size();
        return counts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> seal_differences(const std::vector<std::uint8_t>& stored, const std::vector<SealedEntry>& now,
                                          const std::string& prefix)
{
    std::vector<std::string> lines;
    plist::Value root;
    try {
        root = plist::parse(stored.data(), stored.size());
    } catch (const std::exception&) {
        return {"the sealed resources cannot be read"};
    }
    const std::string current_xml = code_resources_xml(now, false);
    const plist::Value current
        = plist::parse(reinterpret_cast<const std::uint8_t*>(current_xml.data()), current_xml.size());
    const std::map<std::string, std::string> sealed = sealed_map(root.get("files2"));
    const std::map<std::string, std::string> found = sealed_map(current.get("files2"));
    std::map<std::string, bool> optional;
    for (const SealedEntry& entry : now)
        optional[entry.path] = entry.optional;
    for (const auto& [path, what] : found) {
        const auto was = sealed.find(path);
        if (was == sealed.end())
            lines.push_back("file added: " + prefix + path);
        else if (was->second != what)
            lines.push_back("file modified: " + prefix + path);
    }
    for (const auto& [path, what] : sealed)
        if (found.count(path) == 0 && what.find("optional") == std::string::npos)
            lines.push_back("file missing: " + prefix + path);
    return lines;
}

} // namespace mactools::codesigning
