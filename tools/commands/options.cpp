// The rows of the tool's option table, made from commands/optionrows.def.

#include "commands/options.h"

#include <limits>

#include "calsio/pagefacts.h"
#include "engine/convertfile.h"
#include "engine/workerpool.h"
#include "formats/formattable.h"

namespace {

// Builds the option table once, on first use, by expanding the rows of optionrows.def through
// three macros. The OptionId enum expands the same rows in the same order, so an id's number is
// its row's index, and the lookups rely on that.
OptionRow WithId(OptionId id, OptionRow row)
{
    row.id = id;
    return row;
}

} // namespace

const std::vector<OptionRow> &OptionRows()
{
    static const std::vector<OptionRow> rows = {
#define CALS_FLAG(id, names, help) WithId(OptionId::id, FlagOption(names, help)),
#define CALS_TEXT(id, names, value, help) WithId(OptionId::id, TextOption(names, value, help)),
#define CALS_NUMBER(id, names, value, help, low, high, takes)                                                          \
    WithId(OptionId::id, NumberOption(names, value, help, low, high, takes)),
#include "commands/optionrows.def"
#undef CALS_FLAG
#undef CALS_TEXT
#undef CALS_NUMBER
    };
    return rows;
}

OptionRow Option(OptionId id)
{
    return OptionRows()[static_cast<std::size_t>(id)];
}

OptionRow Option(OptionId id, const std::string &help)
{
    // Changes a copy, so the shared table keeps its own help line.
    OptionRow row = Option(id);
    row.help = help;
    return row;
}

std::string LongOption(OptionId id)
{
    const std::string &names = OptionRows()[static_cast<std::size_t>(id)].names;
    // Takes everything from the first "--" to the end, so the long name must come last; substr
    // throws if there is none.
    return names.substr(names.find("--"));
}
