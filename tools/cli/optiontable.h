// The options of a command as one table, parsed with CLI11 in the GNU
// manner (bundled short flags "-fq", "-j4", "--opt=value", "--" ending the
// options, "-" an operand), and the command's --help made from the same
// table, so that every command's help looks alike and lists exactly what
// it takes.
//
// The rows are the tool's option table's (commands/options.h), each with
// the OptionId a command looks its value up by:
//
//     const CommandSyntax syntax{"info", "Usage: cals info [OPTIONS] FILE...", "Shows ...",
//                                {Option(OptionId::Json), Option(OptionId::Jobs, "files at once"),
//                                 Option(OptionId::Driver), Option(OptionId::Help)},
//                                "Exit status: ..."};
//     ParsedOptions options;
//     int status;
//     if (!ParseCommandLine(syntax, argc, argv, &options, &status))
//         return status; // --help shown (0) or the usage reported (2)
//     options.has(OptionId::Json); options.number(OptionId::Jobs); options.operands();
#ifndef QEL_TOOLS_CLI_OPTIONTABLE_H
#define QEL_TOOLS_CLI_OPTIONTABLE_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // a file failed (or the driver could not be loaded)
constexpr int ExitUsage = 2;

// An option of the tool's table: the enumeration is made from the table's
// rows in commands/options.h; here it is only the key values are found by.
enum class OptionId : unsigned short;

enum class OptionKind {
    Flag,   // takes no value
    Text,   // any text
    Number, // a whole decimal number within [low, high]
};

struct OptionRow {
    // The table's row; none for an option named by another table (set's
    // header records), whose value is looked up by its long name.
    std::optional<OptionId> id;
    std::string names; // "-t,--to": an optional short name, the long name
    std::string value; // the value's name in the help ("FORMAT"); empty for a flag
    std::string help;  // one line
    OptionKind kind = OptionKind::Flag;
    long low = 0, high = 0; // Number: the values taken
    std::string takes;      // Number: what it takes, for the message
                            // "--dpi takes a density from 1 to 9999"
};

// Rows by kind, without an id.
OptionRow FlagOption(const std::string &names, const std::string &help);
OptionRow TextOption(const std::string &names, const std::string &value, const std::string &help);
OptionRow NumberOption(const std::string &names, const std::string &value, const std::string &help, long low, long high,
                       const std::string &takes);

struct CommandSyntax {
    std::string name;        // "convert"; empty for the tool's own options
    std::string usage;       // "Usage: cals convert [OPTIONS] INPUT OUTPUT", one or more lines
    std::string description; // paragraphs between the usage and the options
    std::vector<OptionRow> options;
    std::string epilogue; // after the options (exit statuses)
    // The tool's own options end at the first operand (the command),
    // which with all that follows is left to the command.
    bool stopAtOperand = false;
};

class ParsedOptions {
public:
    bool has(OptionId id) const { return values_.count(id) != 0; }
    // The value given (the last when given several times); "" when none.
    std::string text(OptionId id) const;
    // A Number option's value; fallback when not given.
    long number(OptionId id, long fallback = 0) const;
    // The options without an id, by long name ("figid").
    bool hasNamed(std::string_view name) const { return named_.find(name) != named_.end(); }
    std::string textNamed(std::string_view name) const;
    const std::vector<std::string> &operands() const { return operands_; }

private:
    friend bool ParseCommandLine(const CommandSyntax &, int, char **, ParsedOptions *, int *);
    std::map<OptionId, std::string> values_;                // flags hold ""
    std::map<std::string, std::string, std::less<>> named_; // by long name
    std::vector<std::string> operands_;
};

// Parses the arguments after the command's name.  False when the command
// has nothing more to do: --help printed the help (*status ExitOk), or the
// usage was wrong and reported (*status ExitUsage).
bool ParseCommandLine(const CommandSyntax &syntax, int argc, char **argv, ParsedOptions *options, int *status);

// The help text of a command, from its table.
std::string HelpText(const CommandSyntax &syntax);

// Prints "cals COMMAND: message" (escaped) and a pointer to --help;
// returns ExitUsage.
int UsageError(const std::string &command, const std::string &message);

#endif
