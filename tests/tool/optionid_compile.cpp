// Compiled, not run, by the OptionIds tests: a command reads its options by
// the OptionIds of the option table, so that an option named by a string,
// or a misspelt one, fails to compile.  Without a macro it compiles: the
// check that the failures are the ones meant.

#include "commands/options.h"

bool Given(const ParsedOptions &args)
{
#if defined(OPTION_BY_STRING)
    return args.has("json");
#elif defined(OPTION_MISSPELT)
    return args.has(OptionId::Jsno);
#else
    return args.has(OptionId::Json) && !Option(OptionId::Jobs, "files at once").names.empty();
#endif
}
