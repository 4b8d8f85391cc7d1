// Command-line options: a table of the options a command takes, parsed
// into values and operands.  "--name value", "--name=value", "-x value",
// "-xvalue"; "--" ends the options; "-" alone is an operand.
#ifndef QEL_TOOLS_OPTIONS_H
#define QEL_TOOLS_OPTIONS_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct OptionSpec {
    const char *name;  // long name, without "--"
    char letter;       // short name, 0 for none
    bool takesValue;
};

struct ParsedArgs {
    std::map<std::string, std::string> values; // by long name; flags hold ""
    std::vector<std::string> operands;

    bool has(const std::string &name) const { return values.count(name) != 0; }
    std::string get(const std::string &name) const;
};

// False with the reason in *error for an unknown option or a missing value.
bool ParseArgs(int argc, char **argv, const OptionSpec *specs, std::size_t specCount, ParsedArgs *parsed,
               std::string *error);

// A whole decimal number within [low, high].
bool ParseNumber(const std::string &text, long low, long high, long *value);

#endif
