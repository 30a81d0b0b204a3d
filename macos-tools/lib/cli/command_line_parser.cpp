#include "command_line_parser.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mactools::cli {

bool ParsedArguments::has(const std::string& key) const
{
    return std::any_of(options_.begin(), options_.end(), [&](const GivenOption& given) { return given.key == key; });
}

std::optional<std::string> ParsedArguments::value(const std::string& key) const
{
    const auto last
        = std::find_if(options_.rbegin(), options_.rend(), [&](const GivenOption& given) { return given.key == key; });
    if (last == options_.rend() || last->values.empty())
        return std::nullopt;
    return last->values.front();
}

std::string ParsedArguments::value_or(const std::string& key, const std::string& fallback) const
{
    return value(key).value_or(fallback);
}

std::vector<std::string> ParsedArguments::values(const std::string& key) const
{
    std::vector<std::string> all;
    for (const GivenOption& given : options_)
        if (given.key == key)
            all.insert(all.end(), given.values.begin(), given.values.end());
    return all;
}

std::size_t ParsedArguments::count(const std::string& key) const
{
    return static_cast<std::size_t>(
        std::count_if(options_.begin(), options_.end(), [&](const GivenOption& given) { return given.key == key; }));
}

std::string ParsedArguments::last_of(std::initializer_list<std::string> keys) const
{
    for (auto given = options_.rbegin(); given != options_.rend(); ++given)
        if (std::find(keys.begin(), keys.end(), given->key) != keys.end())
            return given->key;
    return {};
}

void ParsedArguments::add(const Option& option, std::vector<std::string> values)
{
    if (!option.is_repeatable)
        options_.erase(std::remove_if(options_.begin(), options_.end(),
                                      [&](const GivenOption& given) { return given.key == option.key(); }),
                       options_.end());
    options_.push_back({option.key(), std::move(values)});
}

namespace {

// One walk over the arguments; stops at the first problem.
class ArgumentWalk {
public:
    ArgumentWalk(const std::vector<Option>& options, const Syntax& syntax, const std::vector<std::string>& arguments)
        : options_(options), syntax_(syntax), arguments_(arguments)
    {
    }

    ParseResult run()
    {
        for (next_ = 0; next_ < arguments_.size() && !result_.error;) {
            const std::string& argument = arguments_[next_++];
            if (options_ended_)
                take_positional(argument);
            else if (syntax_.double_dash_ends_options && argument == "--")
                options_ended_ = true;
            else if (syntax_.names == Syntax::Names::letters
                     || (syntax_.names == Syntax::Names::letters_and_words && argument.compare(0, 2, "--") != 0))
                read_letters(argument);
            else
                read_word(argument);
        }
        return std::move(result_);
    }

private:
    const Option* find(const std::string& spelling) const
    {
        const auto found = std::find_if(options_.begin(), options_.end(),
                                        [&](const Option& option) { return option.is_named(spelling); });
        return found == options_.end() ? nullptr : &*found;
    }

    void fail(ParseError::Kind kind, std::string argument, std::string option = {})
    {
        ParseError error;
        error.kind = kind;
        error.argument = std::move(argument);
        error.option = std::move(option);
        result_.error = std::move(error);
    }

    bool is_unknown_option(const std::string& argument) const
    {
        if (syntax_.unknown == Syntax::Unknown::double_dash)
            return argument.size() > 2 && argument.compare(0, 2, "--") == 0;
        return argument.size() > 1 && argument[0] == '-';
    }

    void take_positional(const std::string& argument)
    {
        if (!syntax_.takes_positionals)
            return fail(ParseError::Kind::unexpected_argument, argument);
        result_.arguments.add_positional(argument);
        if (syntax_.positional_ends_options)
            options_ended_ = true;
    }

    // A second command is refused before anything of it is read.
    bool command_allowed(const Option& option, const std::string& spelling)
    {
        if (!option.is_command)
            return true;
        if (command_ == nullptr) {
            command_ = &option;
            return true;
        }
        fail(ParseError::Kind::second_command, spelling, option.key());
        result_.error->other_option = command_->key();
        return false;
    }

    void take(const Option& option, std::vector<std::string> values)
    {
        if (option.check) {
            for (const std::string& value : values) {
                try {
                    option.check(value);
                } catch (const std::invalid_argument& problem) {
                    fail(ParseError::Kind::invalid_value, value, option.key());
                    result_.error->message = problem.what();
                    return;
                }
            }
        }
        result_.arguments.add(option, std::move(values));
    }

    // The values that follow the option, or nullopt (and the error) when too few are left.
    std::optional<std::vector<std::string>> following_values(const Option& option, const std::string& spelling)
    {
        const auto count = static_cast<std::size_t>(option.values);
        if (arguments_.size() - next_ < count) {
            fail(ParseError::Kind::missing_value, spelling, option.key());
            return std::nullopt;
        }
        std::vector<std::string> values(arguments_.begin() + next_, arguments_.begin() + next_ + count);
        next_ += count;
        return values;
    }

    void read_word(const std::string& argument)
    {
        const Option* option = find(argument);
        std::optional<std::string> attached;
        if (option == nullptr) {
            const auto equals = argument.find('=');
            const Option* named = equals == std::string::npos ? nullptr : find(argument.substr(0, equals));
            if (named != nullptr && named->takes_equals_form) {
                option = named;
                attached = argument.substr(equals + 1);
            }
        }
        if (option == nullptr)
            return is_unknown_option(argument) ? fail(ParseError::Kind::unknown_option, argument)
                                               : take_positional(argument);
        if (!command_allowed(*option, argument))
            return;
        if (attached)
            return take(*option, {*attached});
        if (auto values = following_values(*option, argument))
            take(*option, std::move(*values));
    }

    void read_letters(const std::string& argument)
    {
        if (argument.size() < 2 || argument[0] != '-')
            return take_positional(argument);
        if (argument.size() > 2 && argument[1] == '-')
            return read_word(argument); // a long option is a whole word: "--arch x86_64"
        for (std::size_t letter = 1; letter < argument.size(); ++letter) {
            const std::string spelling = std::string("-") + argument[letter];
            const Option* option = find(spelling);
            if (option == nullptr)
                return fail(ParseError::Kind::unknown_option, spelling);
            if (!command_allowed(*option, spelling))
                return;
            if (option->values == 0) {
                result_.arguments.add(*option, {});
                continue;
            }
            // The value is the rest of the argument ("-pFMT"), or else the next argument.
            if (letter + 1 < argument.size())
                return take(*option, {argument.substr(letter + 1)});
            if (auto values = following_values(*option, spelling))
                take(*option, std::move(*values));
            return;
        }
    }

    const std::vector<Option>& options_;
    const Syntax& syntax_;
    const std::vector<std::string>& arguments_;
    std::size_t next_ = 0;
    bool options_ended_ = false;
    const Option* command_ = nullptr;
    ParseResult result_;
};

} // namespace

ParseResult parse(const std::vector<Option>& options, const Syntax& syntax, const std::vector<std::string>& arguments)
{
    return ArgumentWalk(options, syntax, arguments).run();
}

ParseResult parse(const std::vector<Option>& options, const Syntax& syntax, int argc, const char* const* argv,
                  int first)
{
    const std::vector<std::string> arguments(argv + std::min(first, argc), argv + argc);
    return parse(options, syntax, arguments);
}

} // namespace mactools::cli
