#pragma once

#include <QString>

// What `security` says about the signing identities: the listing as it printed it, or the text of
// the warning to show instead.
struct SigningIdentityListing {
    bool listed = false;
    QString listing; // when listed
    QString failure; // otherwise: "Failed to list identities", with the reason when there is one
};

SigningIdentityListing query_signing_identities();
