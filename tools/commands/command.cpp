// What the commands share.

#include "commands/command.h"

#include <limits>

#include "engine/convertfile.h"

#include "console/console.h"
#include "engine/workerpool.h"
#include "formats/formattable.h"
#include "walk.h"

bool LoadDriver(const std::string &path, DriverModule *driver)
{
    std::string error;
    if (driver->Load(path, &error))
        return true;
    ReportLine(error);
    return false;
}

std::string DriverPathOf(const ParsedOptions &options, const std::string &driverPath)
{
    return options.has("driver") ? options.text("driver") : driverPath;
}

OptionRow MaxPelsOption()
{
    return NumberOption("--max-pels", "N",
                        "decode no sheet of more than N pels (default " + std::to_string(DefaultMaxPels) +
                            "; 0: no limit)",
                        0, std::numeric_limits<long>::max(), "a number of pels, 0 for no limit");
}

uint64_t MaxPelsOf(const ParsedOptions &args)
{
    return static_cast<uint64_t>(args.number("max-pels", static_cast<long>(DefaultMaxPels)));
}

OptionRow JobsOption(const std::string &help)
{
    return NumberOption("-j,--jobs", "N", help, 1, MaxJobs, "a number from 1 to " + std::to_string(MaxJobs));
}

OptionRow CatalogueOption()
{
    return TextOption("--catalogue", "FILE", "the catalogue (default: cals-catalogue.db here)");
}

std::string CatalogueOf(const ParsedOptions &args)
{
    return args.has("catalogue") ? args.text("catalogue") : "cals-catalogue.db";
}

OptionRow RecursiveOption()
{
    return FlagOption("-r,--recursive", "walk directories, taking the files the tool reads");
}

OptionRow FilesFromOption()
{
    return TextOption("--files-from", "FILE", "read the input names from FILE, one a line ('-': standard input)");
}

OptionRow NullOption()
{
    return FlagOption("-0,--null", "the --files-from names end with NUL, not newline");
}

bool IsCalsName(const std::string &name)
{
    const FormatRow *row = FormatByExtension(name);
    return row != nullptr && row->id == Format::Cals;
}

bool IsReadableName(const std::string &name)
{
    const FormatRow *row = FormatByExtension(name);
    return row != nullptr && row->openReader != nullptr;
}

std::unique_ptr<files::InputWalk> OpenInputs(const ParsedOptions &options, const std::string &command,
                                             std::function<bool(const std::string &)> wanted, int *status)
{
    const bool recursive = options.has("recursive");
    if (options.has("null") && !options.has("files-from")) {
        *status = UsageError(command, "-0 says how the --files-from list is separated: give --files-from FILE");
        return nullptr;
    }
    if (!options.has("files-from")) {
        if (options.operands().empty()) {
            *status = UsageError(command, "no files named");
            return nullptr;
        }
        return std::make_unique<files::InputWalk>(options.operands(), recursive, std::move(wanted));
    }
    if (!options.operands().empty()) {
        *status = UsageError(command, "--files-from names the inputs: give no FILE operands with it");
        return nullptr;
    }
    const std::string list = options.text("files-from");
    std::string error;
    auto walk = files::InputWalk::FromList(list, options.has("null"), recursive, std::move(wanted), &error);
    if (!walk) {
        ReportFailure({list == "-" ? "standard input" : list, error, 0});
        *status = ExitFailed;
    }
    return walk;
}

bool ListInputs(const ParsedOptions &options, const std::string &command, std::vector<files::FoundInput> *inputs,
                bool *problems, int *status)
{
    auto walk = OpenInputs(options, command, IsCalsName, status);
    if (!walk)
        return false;
    files::WalkEntry entry;
    files::WalkProblem problem;
    bool isProblem = false;
    *problems = false;
    while (walk->Next(&entry, &problem, &isProblem)) {
        if (isProblem) {
            ReportFailure({problem.path, problem.what, 0});
            *problems = true;
        } else {
            inputs->push_back({entry.path, entry.operandPath, entry.below});
        }
    }
    if (inputs->empty() && !*problems) {
        ReportLine("no input files");
        *status = ExitUsage;
        return false;
    }
    return true;
}
