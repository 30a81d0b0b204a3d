#include "signing_command_line.h"

#include "tool_environment.h"

namespace mactools::signing_cli {

namespace {

signing::TimestampChoice timestamp_of(const cli::ParsedArguments& arguments)
{
    return signing::timestamp_choice(arguments.last_of({"--timestamp", "--timestamp=none"}));
}

} // namespace

std::vector<cli::Option> signing_options(const std::string& signed_thing)
{
    return {
        cli::value("--sign", "identity",
                   "sign the " + signed_thing
                       + " with a keychain identity (its name, the\n"
                         "start of its name, or its SHA-1 fingerprint)"),
        cli::value("--keychain", "folder",
                   "the keychain folder (default $CRATEMOOR_KEYCHAIN_DIR, else\n"
                   "~/.local/share/cratemoor/keychain)"),
        cli::value("--cert", "certificate-name",
                   "embed this certificate of the keychain (its common name)\n"
                   "in the signature (repeatable)")
            .repeatable(),
        cli::flag("--timestamp",
                  "include a trusted timestamp from the authority at\n"
                  "$CRATEMOOR_TIMESTAMP_URL (default Apple's); on by\n"
                  "default for Developer ID identities"),
        cli::flag("--timestamp=none", "no trusted timestamp, whatever the identity"),
    };
}

std::optional<signing::SigningJob> signing_job(const cli::ParsedArguments& arguments)
{
    const auto identity = arguments.value("--sign");
    if (!identity)
        return std::nullopt;
    signing::SigningJob job(*identity, environment::keychain_folder(arguments.value("--keychain")),
                            environment::trust_system_certs());
    job.add_certificates(arguments.values("--cert"));
    return job;
}

signing::SignedBuild signed_build(const cli::ParsedArguments& arguments, const std::string& tool,
                                  signing::SignedArchive archive, std::function<void(const std::string&)> status)
{
    signing::SignedBuild how;
    how.tool = tool;
    how.archive = archive;
    how.timestamp = timestamp_of(arguments);
    how.timestamp_url = environment::timestamp_authority_url();
    how.temp_folder = environment::temp_folder();
    how.options.signing_time = environment::source_date_epoch();
    how.status = std::move(status);
    return how;
}

signing::SigningOptions signing_options_for(const cli::ParsedArguments& arguments, const signing::SigningJob& job,
                                            const std::function<void()>& announce)
{
    signing::SigningOptions options;
    options.signing_time = environment::source_date_epoch();
    if (job.wants_timestamp(timestamp_of(arguments))) {
        announce();
        options.timestamp = job.timestamp_authority(environment::timestamp_authority_url());
    }
    return options;
}

} // namespace mactools::signing_cli
