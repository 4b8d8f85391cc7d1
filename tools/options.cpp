// Parsing options against a command's table.

#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Matches a command line against a table of options and keeps what it finds as values and
// operands. ParseArgs files each value under the option's long name even when the letter was
// typed, so get and has need only that spelling. get answers an empty string both for an absent
// option and for a flag; has tells them apart. ParseNumber turns such text into a bounded number.
std::string ParsedArgs::get(const std::string &name) const
{
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
}

bool ParseArgs(int argc, char **argv, const OptionSpec *specs, std::size_t specCount, ParsedArgs *parsed,
               std::string *error)
{
    auto byName = [&](const std::string &name) -> const OptionSpec * {
        for (std::size_t i = 0; i < specCount; ++i) {
            if (name == specs[i].name)
                return &specs[i];
        }
        return nullptr;
    };
    auto byLetter = [&](char letter) -> const OptionSpec * {
        for (std::size_t i = 0; i < specCount; ++i) {
            if (specs[i].letter != 0 && letter == specs[i].letter)
                return &specs[i];
        }
        return nullptr;
    };
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument is an operand too: its arg[0] is the terminating null, not '-'.
        if (optionsEnded || arg == "-" || arg[0] != '-') {
            parsed->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec *spec;
        std::string value;
        bool inlineValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            const std::size_t equals = arg.find('=');
            // In "--name=5" equals is 6, so the 4 characters from position 2 give "name".
            spec = byName(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                inlineValue = true;
            }
        } else {
            spec = byLetter(arg[1]);
            // Whatever follows the letter is its value, so flags cannot be bundled: "-ab" with a
            // flag a is refused below.
            if (arg.size() > 2) {
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        if (spec == nullptr) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        if (!spec->takesValue && inlineValue) {
            *error = "option '--" + std::string(spec->name) + "' takes no value";
            return false;
        }
        if (spec->takesValue && !inlineValue) {
            if (i + 1 >= argc) {
                *error = "option '--" + std::string(spec->name) + "' needs a value";
                return false;
            }
            // The next argument is taken even when it starts with '-'.
            value = argv[++i];
        }
        // A repeated option keeps its last value.
        parsed->values[spec->name] = value;
    }
    return true;
}

bool ParseNumber(const std::string &text, long low, long high, long *value)
{
    // Signs and spaces are refused, and nine digits fit even a 32-bit long, so strtol cannot
    // overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (number < low || number > high)
        return false;
    *value = number;
    return true;
}
