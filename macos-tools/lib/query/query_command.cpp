#include "query_command.h"

#include <stdexcept>

namespace mactools::queries {

int run_query(const Query& query, const QueryOutput& output)
{
    try {
        if (!query.command)
            throw std::logic_error("no command");
        return query.command(query, output);
    } catch (const std::exception& e) {
        const std::string subject = query.operands.empty() ? std::string() : query.operands.front();
        output.err("Error: cannot read \"" + subject + "\": " + e.what() + "\n");
        return 1;
    }
}

} // namespace mactools::queries
