#include "command_line_option.h"

#include <algorithm>
#include <utility>

namespace mactools::cli {

Option& Option::alias(std::string name)
{
    aliases.push_back(std::move(name));
    return *this;
}

Option& Option::repeatable()
{
    is_repeatable = true;
    return *this;
}

Option& Option::equals_form()
{
    takes_equals_form = true;
    return *this;
}

Option& Option::optional_value(std::string name_of_value, std::string help_of_equals_row)
{
    takes_equals_form = true;
    value_name = std::move(name_of_value);
    equals_help = std::move(help_of_equals_row);
    return *this;
}

Option& Option::unlisted()
{
    is_listed = false;
    return *this;
}

Option& Option::joined_to_row_above()
{
    joins_row_above = true;
    return *this;
}

Option& Option::command()
{
    is_command = true;
    return *this;
}

Option& Option::checked_by(std::function<void(const std::string&)> value_check)
{
    check = std::move(value_check);
    return *this;
}

bool Option::is_named(const std::string& spelling) const
{
    return std::find(names.begin(), names.end(), spelling) != names.end()
        || std::find(aliases.begin(), aliases.end(), spelling) != aliases.end();
}

Option flag(std::string name, std::string help)
{
    return flag(Names{std::move(name)}, std::move(help));
}

Option flag(Names names, std::string help)
{
    Option option;
    option.names = std::move(names);
    option.help = std::move(help);
    return option;
}

Option value(std::string name, std::string value_name, std::string help)
{
    return values(std::move(name), 1, std::move(value_name), std::move(help));
}

Option value(Names names, std::string value_name, std::string help)
{
    Option option = flag(std::move(names), std::move(help));
    option.values = 1;
    option.value_name = std::move(value_name);
    return option;
}

Option values(std::string name, int count, std::string value_name, std::string help)
{
    Option option = flag(std::move(name), std::move(help));
    option.values = count;
    option.value_name = std::move(value_name);
    return option;
}

} // namespace mactools::cli
