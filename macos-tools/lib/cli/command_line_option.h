#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mactools::cli {

// The names of an option that has several: cli::flag(cli::Names{"-v", "-V"}, "...").
using Names = std::vector<std::string>;

// One row of a tool's option table: how the parser recognises the option and what its
// --help shows for it. A table is a std::vector<Option>, written with flag() and value():
//
//   cli::value("-pkg", "path", "the package to install").alias("-package"),
//   cli::flag("--quiet", "print errors only"),
//   cli::value("--component", "bundle-path").repeatable().unlisted(),
struct Option {
    // The spellings the help shows, in its order ("-v, -V"); the first is the option's key,
    // the name the parse result knows it by.
    std::vector<std::string> names;
    // Further spellings accepted as the same option, never shown ("-package" for "-pkg").
    std::vector<std::string> aliases;
    // The arguments taken after the option, as they are (even when they start with "-"):
    // 0 for a flag.
    int values = 0;
    // The value's name in the help ("path", "bundle-path install-path"); for a flag with
    // an optional_value(), the name of that value.
    std::string value_name;
    // Given again, the option adds its values to the earlier ones; otherwise the last one
    // given counts.
    bool is_repeatable = false;
    // "--name=value" is accepted too. For a flag, the value is optional and comes only
    // this way ("--pkgs" or "--pkgs=REGEXP").
    bool takes_equals_form = false;
    // The help line; a "\n" in it continues the text on a new line at the help column.
    std::string help;
    // The help line of a flag's "--name=VALUE" form, shown as a row of its own below the
    // flag's ("--pkgs=REGEXP  only those matching REGEXP"); empty: no such row.
    std::string equals_help;
    // Shown in the help's option list (an option told of only in the usage lines is not).
    bool is_listed = true;
    // Shown in the label of the row above, which holds the help line of both
    // ("-f, -d, -l, -b, -c   list files, folders, ...").
    bool joins_row_above = false;
    // At most one command per command line: a second one is an error as soon as it is met,
    // before its values are read.
    bool is_command = false;
    // Checks a value as soon as it is read, throwing std::invalid_argument with the
    // problem; the parse stops there. Empty: any value goes.
    std::function<void(const std::string&)> check;

    Option& alias(std::string name);
    Option& repeatable();
    // "--name=value" accepted too, for an option that takes one value.
    Option& equals_form();
    // A flag that may carry a value after "=", shown in the help as a row of its own.
    Option& optional_value(std::string name_of_value, std::string help_of_equals_row);
    Option& unlisted();
    Option& joined_to_row_above();
    Option& command();
    Option& checked_by(std::function<void(const std::string&)> value_check);

    // Whether `spelling` is one of the option's names or aliases.
    bool is_named(const std::string& spelling) const;
    // The option's key: its first name.
    const std::string& key() const { return names.front(); }
};

// A flag: an option that takes no value.
Option flag(std::string name, std::string help = {});
Option flag(Names names, std::string help = {});

// An option that takes one value, or `count` values ("--component bundle install-path").
Option value(std::string name, std::string value_name, std::string help = {});
Option value(Names names, std::string value_name, std::string help = {});
Option values(std::string name, int count, std::string value_name, std::string help = {});

} // namespace mactools::cli
