// cals: inspect, check and convert CALS Type 1 raster files.  The driver
// module does all the reading and writing of CALS files; this program
// hosts it and moves the images.  This file holds the command table.

#include <cstdio>
#include <string>
#include <vector>

#include "commands/allocatortuning.h"
#include "commands/options.h"
#include "commands/command.h"
#include "files/outputfile.h"
#include "formats/formattable.h"

#ifndef QEL_VERSION
#error "QEL_VERSION comes from the build"
#endif

namespace {

// Ties a command's name to the function that runs it. main parses the options before the command,
// finds the name in this table and calls run with the driver path and the arguments after the
// name; the command's result becomes the exit status. The same table supplies the command list in
// the help text, so a new entry appears in both.
struct Command {
    const char *name;
    CommandFn run;
    std::string summary;
};

// Built on the first call, since one summary is put together by ListTitles at run time. The order
// here is the order in the help text.
const std::vector<Command> &Commands()
{
    static const std::vector<Command> commands = {
        {"info", RunInfo, "show what CALS files hold"},
        {"convert", RunConvert, "convert between " + ListTitles(Role::Read, " and ")},
        {"check", RunCheck, "decode CALS files and report what is wrong"},
        {"set", RunSet, "edit the header records of CALS files in place"},
        {"index", RunIndex, "build or update the catalogue of an archive"},
        {"search", RunSearch, "find sheets in the catalogue"},
        {"serve", RunServe, "serve a tree of sheets as a IIIF image service"},
    };
    return commands;
}

const CommandSyntax &ToolSyntax()
{
    static const CommandSyntax syntax = [] {
        std::string commands = "Commands:\n";
        for (const Command &command : Commands()) {
            // snprintf cuts a line that does not fit, and its newline with it, so a summary has to
            // stay well under 160 characters.
            char line[160];
            std::snprintf(line, sizeof line, "  %-9s %s\n", command.name, command.summary.c_str());
            commands += line;
        }
        commands += "\n  cals COMMAND --help   shows a command's options";
        return CommandSyntax{
            "",
            "Usage: cals [OPTIONS] COMMAND [OPTIONS] FILE...",
            "Inspects, checks and converts CALS Type 1 raster files (MIL-R-28002).\n\n" + commands,
            {
                Option(OptionId::Driver),
                Option(OptionId::Version),
                Option(OptionId::Help),
            },
            "Examples:\n"
            "  cals info drawing.cal\n"
            "  cals convert drawing.cal drawing.tif\n"
            "  cals convert --to png -o previews/ archive/*.cal\n"
            "  cals check archive/*.cal\n"
            "  cals set --figid 'Sheet 2' drawing.cal",
            true,
        };
    }();
    return syntax;
}

} // namespace

int main(int argc, char **argv)
{
    TuneAllocator();
    files::InstallSignalHandlers();
    ParsedOptions options;
    int status = ExitOk;
    // False means the run ends here, with the exit status that the parser stored.
    if (!ParseCommandLine(ToolSyntax(), argc - 1, argv + 1, &options, &status))
        return status;
    if (options.has(OptionId::Version)) {
        std::printf("cals %s\n", QEL_VERSION);
        return ExitOk;
    }
    const std::vector<std::string> &rest = options.operands();
    if (rest.empty())
        return UsageError("", "no command given");
    // A lone "-" passes this test and is then reported as an unknown command.
    if (rest[0].size() > 1 && rest[0][0] == '-')
        return UsageError("", "unknown option '" + rest[0] + "'");
    // The arguments after the command's name, as the command sees them.
    const int at = argc - static_cast<int>(rest.size());
    std::string name = rest[0];
    // "cals help convert" is run as "cals convert --help", so each command prints its own options.
    // With no name, or one that is not in the table, the general help is printed and the status is
    // success.
    if (name == "help") {
        if (rest.size() < 2) {
            std::fputs(HelpText(ToolSyntax()).c_str(), stdout);
            return ExitOk;
        }
        name = rest[1];
        // A writable array, because the command takes char ** as main does; the null ends the list
        // as in a real argv.
        char help[] = "--help";
        char *helpArgv[] = {help, nullptr};
        for (const Command &command : Commands()) {
            if (name == command.name)
                return command.run(options.text(OptionId::Driver), 1, helpArgv);
        }
        std::fputs(HelpText(ToolSyntax()).c_str(), stdout);
        return ExitOk;
    }
    for (const Command &command : Commands()) {
        // This relies on the operands being the untouched tail of argv. For "cals --driver x info
        // a.cal", argc is 5 and rest holds 2 entries, so at is 3, the place of "info"; the command
        // gets one argument, starting at argv[4].
        if (name == command.name)
            return command.run(options.text(OptionId::Driver), argc - at - 1, argv + at + 1);
    }
    return UsageError("", "unknown command '" + name + "'");
}
