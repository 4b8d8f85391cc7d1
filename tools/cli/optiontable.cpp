// Parsing a command's options with CLI11, from its table.

#include "cli/optiontable.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "console/escape.h"

namespace {

// The long name of a row, without its dashes: "--to" of "-t,--to".
std::string LongName(const std::string &names)
{
    const std::size_t at = names.find("--");
    return at == std::string::npos ? names : names.substr(at + 2, names.find(',', at) - at - 2);
}

std::string ShortName(const std::string &names)
{
    return names.size() >= 2 && names[0] == '-' && names[1] != '-' ? names.substr(0, 2) : std::string();
}

// Whether text is a value a Number row takes: plain decimal digits within
// its range.
bool TakesNumber(const OptionRow &row, const std::string &text)
{
    const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    const long value = digits ? std::stol(text) : -1;
    return digits && value >= row.low && value <= row.high;
}

// The option at the end of the line that wants a value it was not given
// ("--driver" as the last argument), as the user wrote it; empty if none.
std::string MissingValue(const CommandSyntax &syntax, int argc, char **argv)
{
    if (argc == 0)
        return {};
    const std::string last = argv[argc - 1];
    for (const OptionRow &row : syntax.options) {
        if (row.kind == OptionKind::Flag)
            continue;
        if (last == "--" + LongName(row.names) || (!ShortName(row.names).empty() && last == ShortName(row.names)))
            return last;
    }
    return {};
}

} // namespace

OptionRow FlagOption(const std::string &names, const std::string &help)
{
    return {std::nullopt, names, "", help, OptionKind::Flag, 0, 0, ""};
}

OptionRow TextOption(const std::string &names, const std::string &value, const std::string &help)
{
    return {std::nullopt, names, value, help, OptionKind::Text, 0, 0, ""};
}

OptionRow NumberOption(const std::string &names, const std::string &value, const std::string &help, long low, long high,
                       const std::string &takes)
{
    return {std::nullopt, names, value, help, OptionKind::Number, low, high, takes};
}

std::string ParsedOptions::text(OptionId id) const
{
    const auto found = values_.find(id);
    return found == values_.end() ? std::string() : found->second;
}

long ParsedOptions::number(OptionId id, long fallback) const
{
    const auto found = values_.find(id);
    return found == values_.end() || found->second.empty() ? fallback : std::stol(found->second);
}

std::string ParsedOptions::textNamed(std::string_view name) const
{
    const auto found = named_.find(name);
    return found == named_.end() ? std::string() : found->second;
}

std::string HelpText(const CommandSyntax &syntax)
{
    std::string text = syntax.usage + "\n";
    if (!syntax.description.empty())
        text += "\n" + syntax.description + "\n";
    text += "\n";
    for (const OptionRow &row : syntax.options) {
        const std::string shortName = ShortName(row.names);
        std::string left = (shortName.empty() ? "    " : shortName + ", ") + "--" + LongName(row.names);
        if (!row.value.empty())
            left += " " + row.value;
        if (left.size() >= 20)
            text += "  " + left + "\n" + std::string(22, ' ') + row.help + "\n";
        else
            text += "  " + left + std::string(20 - left.size(), ' ') + row.help + "\n";
    }
    if (!syntax.epilogue.empty())
        text += "\n" + syntax.epilogue + "\n";
    return text;
}

int UsageError(const std::string &command, const std::string &message)
{
    const std::string who = command.empty() ? "cals" : "cals " + command;
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", who.c_str(), Escaped(message).c_str(), who.c_str());
    return ExitUsage;
}

bool ParseCommandLine(const CommandSyntax &syntax, int argc, char **argv, ParsedOptions *options, int *status)
{
    CLI::App app;
    app.set_help_flag();
    // Arguments the table does not know are left over rather than thrown,
    // so that the tool says what is wrong in its own words.
    app.allow_extras(true);
    if (syntax.stopAtOperand)
        app.prefix_command();
    // Every value is taken as text and checked here, so that numbers are
    // plain decimals and the messages are the tool's.
    std::vector<std::string> values(syntax.options.size());
    std::vector<CLI::Option *> made(syntax.options.size());
    bool help = false;
    for (std::size_t i = 0; i < syntax.options.size(); ++i) {
        const OptionRow &row = syntax.options[i];
        if (LongName(row.names) == "help") {
            made[i] = app.add_flag(row.names, help);
        } else if (row.kind == OptionKind::Flag) {
            made[i] = app.add_flag(row.names);
        } else {
            made[i] = app.add_option(row.names, values[i])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
    std::vector<std::string> operands;
    if (!syntax.stopAtOperand)
        app.add_option("operands", operands);
    // CLI11 reads the arguments after the program's name.
    std::vector<std::string> args(argv, argv + argc);
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError &error) {
        // --help wins over anything wrong elsewhere on the line.
        for (int i = 0; i < argc && !syntax.stopAtOperand; ++i) {
            const std::string arg = argv[i];
            if (arg == "--")
                break;
            if (arg == "--help" || arg == "-h") {
                std::fputs(HelpText(syntax).c_str(), stdout);
                *status = ExitOk;
                return false;
            }
        }
        const std::string missing = MissingValue(syntax, argc, argv);
        *status = UsageError(syntax.name,
                             missing.empty() ? std::string(error.what()) : "option '" + missing + "' needs a value");
        return false;
    }
    // What is left over is wrong, but for what follows "--": operands.
    std::vector<std::string> left = syntax.stopAtOperand ? std::vector<std::string>() : app.remaining();
    if (const auto end = std::find(left.begin(), left.end(), "--"); end != left.end()) {
        operands.insert(operands.end(), end + 1, left.end());
        left.erase(end, left.end());
    }
    if (!left.empty()) {
        const std::string &first = left.front();
        *status = UsageError(syntax.name, first.size() > 1 && first[0] == '-' ? "unknown option '" + first + "'"
                                                                              : "unexpected operand '" + first + "'");
        return false;
    }
    if (help) {
        std::fputs(HelpText(syntax).c_str(), stdout);
        *status = ExitOk;
        return false;
    }
    for (std::size_t i = 0; i < syntax.options.size(); ++i) {
        const OptionRow &row = syntax.options[i];
        if (made[i]->count() == 0)
            continue;
        if (row.kind == OptionKind::Number && !TakesNumber(row, values[i])) {
            *status = UsageError(syntax.name, "--" + LongName(row.names) + " takes " + row.takes);
            return false;
        }
        if (row.id)
            options->values_[*row.id] = values[i];
        else
            options->named_[LongName(row.names)] = values[i];
    }
    options->operands_ = syntax.stopAtOperand ? app.remaining() : operands;
    return true;
}
