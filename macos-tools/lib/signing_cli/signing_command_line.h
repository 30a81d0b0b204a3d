#pragma once

// What pkgbuild, productbuild and productsign share on their command lines: one table of the
// signing options (--sign, --keychain, --cert, --timestamp, --timestamp=none) and one set-up
// read from them and from the environment the tools honour (the keychain folder, the system
// store, the timestamp authority, the private folder, SOURCE_DATE_EPOCH).

#include "command_line_option.h"
#include "command_line_parser.h"
#include "signing_job.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mactools::signing_cli {

// The signing rows of a tool's option table; `signed_thing` ("package", "product") names what
// --sign signs in the help.
std::vector<cli::Option> signing_options(const std::string& signed_thing);

// The identity --sign names, found in the --keychain folder or the user's, with the
// certificates --cert names; none without --sign. Throws as SigningJob does.
std::optional<signing::SigningJob> signing_job(const cli::ParsedArguments& arguments);

// How a building tool (`tool`: "pkgbuild", "productbuild") writes what it may sign.
signing::SignedBuild signed_build(const cli::ParsedArguments& arguments, const std::string& tool,
                                  signing::SignedArchive archive, std::function<void(const std::string&)> status);

// productsign's options for `job`: the signing time, and the authority when the command line
// and the identity ask for a timestamp, `announce` told first (the tool's "using timestamp
// authority for signature" line).
signing::SigningOptions signing_options_for(const cli::ParsedArguments& arguments, const signing::SigningJob& job,
                                            const std::function<void()>& announce);

} // namespace mactools::signing_cli
