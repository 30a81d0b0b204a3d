#pragma once

#include "command_line_option.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace mactools::cli {

// How a tool's arguments are read, apart from its option table.
struct Syntax {
    enum class Names {
        // Each option is a whole argument: "--root", "-pkg", "--timestamp=none".
        words,
        // Options are single letters, several to an argument, as getopt reads them: "-sf",
        // "-p FMT", "-pFMT"; a name of two dashes ("--arch") is a whole word. An argument that
        // is not an option starts with anything but "-" or is "-" alone.
        letters,
        // As getopt_long reads them: an argument starting with "--" is a word ("--sign",
        // "--timestamp=URL"), any other starting with "-" single letters ("-vvv", "-r-").
        letters_and_words,
    };
    // Which arguments that name no option of the table are unknown options (the rest are
    // positional arguments), for Names::words.
    enum class Unknown {
        // anything of two characters or more that starts with "-" ("-" alone is positional);
        dash,
        // anything of three characters or more that starts with "--" ("-x" and "--" are
        // positional).
        double_dash,
    };

    Names names = Names::words;
    Unknown unknown = Unknown::dash;
    // "--" ends the options: every argument after it is positional.
    bool double_dash_ends_options = false;
    // The first positional argument ends the options: it and every argument after it are
    // positional (getopt's "+").
    bool positional_ends_options = false;
    // Whether positional arguments are taken at all; when not, the first is an error where
    // it stands.
    bool takes_positionals = true;
};

// What is wrong with a command line, as the parser met it: the first problem, from left to
// right. Each tool words it in its own way.
struct ParseError {
    enum class Kind {
        unknown_option, // `argument` names no option ("-z" for a letter z of "-sz")
        missing_value, // `option` ends the command line before its values
        invalid_value, // `option`'s check refused `argument`, saying `message`
        unexpected_argument, // a positional `argument` where the tool takes none
        second_command, // `option` is a command, and `other_option` came before it
    };
    Kind kind = Kind::unknown_option;
    std::string argument; // the argument as given (the value, for invalid_value)
    std::string option; // the key of the option concerned
    std::string other_option; // second_command: the key of the command given first
    std::string message; // invalid_value: what the check said
};

// One option as given: its key and the values taken with it.
struct GivenOption {
    std::string key;
    std::vector<std::string> values;
};

// The options and positional arguments of a command line that parsed.
class ParsedArguments {
public:
    // Whether the option of this key was given.
    bool has(const std::string& key) const;
    // The value of the option of this key (the first of its values, the last one given of
    // an option that is not repeatable); nullopt when it was not given or carried none.
    std::optional<std::string> value(const std::string& key) const;
    // value(key), or `fallback` when there is none.
    std::string value_or(const std::string& key, const std::string& fallback) const;
    // Every value the option of this key was given, in order (a repeatable option's values
    // one occurrence after the other).
    std::vector<std::string> values(const std::string& key) const;
    // How often the option of this key was given (a repeatable flag: "-vvv" is 3).
    std::size_t count(const std::string& key) const;
    // Of these keys, the one given last; "" when none was given.
    std::string last_of(std::initializer_list<std::string> keys) const;
    // The options in the order given; an option that is not repeatable appears once, where
    // it was given last.
    const std::vector<GivenOption>& options() const { return options_; }
    const std::vector<std::string>& positionals() const { return positionals_; }

    // How parse() records what it reads.
    void add(const Option& option, std::vector<std::string> values);
    void add_positional(std::string argument) { positionals_.push_back(std::move(argument)); }

private:
    std::vector<GivenOption> options_;
    std::vector<std::string> positionals_;
};

// The outcome of parse(): the arguments, or the first problem met.
struct ParseResult {
    ParsedArguments arguments;
    std::optional<ParseError> error;

    explicit operator bool() const { return !error; }
};

// Walks the arguments (without the program's name) against the option table.
ParseResult parse(const std::vector<Option>& options, const Syntax& syntax, const std::vector<std::string>& arguments);

// The same for main()'s argc and argv, from argv[first] on.
ParseResult parse(const std::vector<Option>& options, const Syntax& syntax, int argc, const char* const* argv,
                  int first = 1);

} // namespace mactools::cli
