// The tool's option table: a row per option (commands/optionrows.def), an
// OptionId per row, so that a command names the options it takes and the
// values it reads by identifiers the compiler checks.
//
//     {Option(OptionId::Json), Option(OptionId::Jobs, "files checked at once"), Option(OptionId::Help)}
//     args.has(OptionId::Json); args.number(OptionId::Jobs, DefaultJobs());
#ifndef QEL_TOOLS_COMMANDS_OPTIONS_H
#define QEL_TOOLS_COMMANDS_OPTIONS_H

#include <string>
#include <vector>

#include "cli/optiontable.h"

enum class OptionId : unsigned short {
#define CALS_FLAG(id, ...) id,
#define CALS_TEXT(id, ...) id,
#define CALS_NUMBER(id, ...) id,
#include "commands/optionrows.def"
#undef CALS_FLAG
#undef CALS_TEXT
#undef CALS_NUMBER
};

// The option's row, with the table's help line or the command's own.
OptionRow Option(OptionId id);
OptionRow Option(OptionId id, const std::string &help);

// The option as a user writes it at length, for messages: "--jobs".
std::string LongOption(OptionId id);

// Every row, in the table's order: the row of id at [id].
const std::vector<OptionRow> &OptionRows();

#endif
