// What the commands share.

#include "commands/command.h"

#include "engine/convertfile.h"

#include "console/console.h"
#include "engine/workerpool.h"
#include "formats/formattable.h"
#include "walk.h"

// Holds the steps the commands have in common: choosing and loading the driver, reading shared
// options, and turning operands or a --files-from list into inputs. OpenInputs checks that the
// input options fit together and hands back a walk; ListInputs drains such a walk into a vector,
// with IsCalsName as its filter. When either gives up, the message is already out and *status is
// set, so the caller only has to return it.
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
    return options.has(OptionId::Driver) ? options.text(OptionId::Driver) : driverPath;
}

uint64_t MaxPelsOf(const ParsedOptions &args)
{
    return static_cast<uint64_t>(args.number(OptionId::MaxPels, static_cast<long>(DefaultMaxPels)));
}

std::string CatalogueOf(const ParsedOptions &args)
{
    return args.has(OptionId::Catalogue) ? args.text(OptionId::Catalogue) : "cals-catalogue.db";
}

bool IsCalsName(const std::string &name)
{
    const FormatRow *row = FormatByExtension(name);
    return row != nullptr && row->id == Format::Cals;
}

bool IsReadableName(const std::string &name)
{
    const FormatRow *row = FormatByExtension(name);
    // A format can be known by its extension and still have no reader; files of such a format are
    // passed over like unknown ones.
    return row != nullptr && row->openReader != nullptr;
}

std::unique_ptr<files::InputWalk> OpenInputs(const ParsedOptions &options, const std::string &command,
                                             std::function<bool(const std::string &)> wanted, int *status)
{
    const bool recursive = options.has(OptionId::Recursive);
    // Tested before the branch on --files-from, because the walk over operands below never looks
    // at -0.
    if (options.has(OptionId::Null) && !options.has(OptionId::FilesFrom)) {
        *status = UsageError(command, "-0 says how the --files-from list is separated: give --files-from FILE");
        return nullptr;
    }
    if (!options.has(OptionId::FilesFrom)) {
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
    const std::string list = options.text(OptionId::FilesFrom);
    std::string error;
    auto walk = files::InputWalk::FromList(list, options.has(OptionId::Null), recursive, std::move(wanted), &error);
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
            // A problem does not end the walk: the inputs after it are still collected.
            ReportFailure({problem.path, problem.what, 0});
            *problems = true;
        } else {
            inputs->push_back({entry.path, entry.operandPath, entry.below});
        }
    }
    // With problems met, an empty list still returns true, so the caller must look at *problems as
    // well; only a walk that found nothing and had nothing to report counts as bad usage.
    if (inputs->empty() && !*problems) {
        ReportLine("no input files");
        *status = ExitUsage;
        return false;
    }
    return true;
}
