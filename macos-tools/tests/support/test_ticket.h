#pragma once

#include "test_signing_chain.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

// A notarization ticket laid out as the notary service lays it out (header, the certificates
// as one DER sequence, the body listing `hashes` as (hash type, first 20 bytes), then the
// signature over all of that with SHA-256), signed by `signer` with `chain` after it and
// stating `issued`.
QByteArray make_ticket(const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& hashes,
                       std::time_t issued, const TestCert& signer, const QList<TestCert>& chain);

// A certificate that signs tickets as Apple's does: a P-256 key and Apple's ticket-signing mark.
TestCert make_ticket_signer(const TestCert& issuer, bool marked = true);
