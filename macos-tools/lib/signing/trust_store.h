#pragma once

#include "apple_roots.h"
#include "openssl_handles.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mactools::signing {

// What a certificate chain earns against the trust anchors.
enum class ChainTrust {
    trusted, // ends in an anchor, every certificate valid now
    expired, // ends in an anchor, but a certificate's validity has ended
    not_yet_valid, // ends in an anchor, but a certificate is not valid yet
    untrusted, // does not end in an anchor (or is otherwise broken)
};

// A chain as judged: its trust, and the certificates from the leaf to the anchor when the
// chain reaches one (otherwise empty).
struct ChainEvaluation {
    ChainTrust trust = ChainTrust::untrusted;
    std::vector<crypto::SharedX509> chain;
};

// The trust anchors: the certificates (PEM or DER, one or more per file) in the
// keychain's `trust/` folder, plus Debian's system store (/etc/ssl/certs) when the
// caller asks for it (CRATEMOOR_TRUST_SYSTEM_CERTS=1, see tool_environment.h). Apple's roots are not shipped: a user
// who wants an Apple chain judged drops Apple's root certificate into `trust/`.
class TrustStore {
public:
    // The anchors of the keychain folder `keychain` (its `trust/` subfolder may be
    // missing), and the system store when `with_system` is true.
    static TrustStore for_keychain(const std::string& keychain, bool with_system);

    // Anchors from `folder` only, and the system store when `with_system` is true.
    TrustStore(const std::string& folder, bool with_system);

    // True when there is something to trust: the trust folder exists or the system
    // store is in use. With neither, no chain can be judged.
    bool configured() const { return configured_; }

    // Judges `leaf` with `intermediates` as the untrusted certificates that may
    // complete its chain. Apple's critical extensions (Developer ID marks) are accepted.
    ChainTrust evaluate(X509* leaf, const std::vector<crypto::SharedX509>& intermediates) const;

    // The same judgement, with the chain it built; validity periods are judged at `at`
    // (the store's clock when unset). With `purpose` (an X509_PURPOSE_* value, 0 for none)
    // every certificate of the chain must also be fit for it.
    ChainEvaluation evaluate_chain(X509* leaf, const std::vector<crypto::SharedX509>& intermediates,
                                   std::optional<std::time_t> at = std::nullopt, int purpose = 0) const;

    // The moment "now" means for every judgement of this store: the system's clock unless set.
    // A check of a package made at a known moment (a test at a date around a certificate's
    // expiry) sets it instead of changing the system's clock.
    std::time_t now() const;
    void set_clock(std::time_t now) { clock_ = now; }

    // The anchors as libcrypto's store, for checks made with libcrypto directly (a
    // timestamp token's chain). Owned by this object.
    X509_STORE* store() const { return store_.get(); }

    // The roots a chain must end in to be Apple's (apple_root_fingerprints(), unless set):
    // trusting a root makes its chains trusted, never Apple's.
    const std::vector<Sha256Fingerprint>& apple_roots() const { return apple_roots_; }
    void set_apple_roots(std::vector<Sha256Fingerprint> roots) { apple_roots_ = std::move(roots); }

private:
    crypto::StorePtr store_;
    bool configured_ = false;
    std::optional<std::time_t> clock_;
    std::vector<Sha256Fingerprint> apple_roots_ = apple_root_fingerprints();
};

} // namespace mactools::signing
