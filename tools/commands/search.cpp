// `cals search`: the sheets of a catalogue that match a query.

#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/sheetjson.h"
#include "commands/options.h"
#include "commands/command.h"
#include "console/console.h"
#include "console/escape.h"
#include "console/jsonline.h"

namespace {

// Joins the operands into one query, opens the catalogue, and prints the rows Search returns in
// the order they come, as JSON Lines or as plain text. A failure to open and a failure to search
// share one error string and one exit path. No driver is loaded: the answer comes from the
// catalogue alone.
const CommandSyntax &SearchSyntax()
{
    static const CommandSyntax syntax{
        "search",
        "Usage: cals search [OPTIONS] QUERY",
        "Prints the sheets of the catalogue (made by `cals index`) whose name, text\n"
        "records, findings or text match QUERY, best first.  QUERY is in SQLite's\n"
        "FTS5 syntax (words, \"phrases\", AND, OR, NOT, prefix*, figid: ...); a query\n"
        "that is not, such as DWG-1234, is taken as its words.",
        {
            Option(OptionId::Catalogue),
            Option(OptionId::Json, "JSON Lines: one object per sheet"),
            Option(OptionId::Limit),
            Option(OptionId::Help),
        },
        "Exit status: 0 sheets found, 1 none found or the catalogue cannot be read,\n"
        "2 bad usage.",
    };
    return syntax;
}

} // namespace

int RunSearch(const std::string &, int argc, char **argv)
{
    ParsedOptions args;
    int status = ExitOk;
    if (!ParseCommandLine(SearchSyntax(), argc, argv, &args, &status))
        return status;
    if (args.operands().empty())
        return UsageError("search", "no QUERY given");
    std::string query;
    // Words are joined by single spaces, so title plate as two operands and "title plate" quoted
    // for the shell give the same query. Quotes meant for a phrase must therefore survive the
    // shell.
    for (const std::string &word : args.operands())
        query += (query.empty() ? "" : " ") + word;
    const std::string file = CatalogueOf(args);
    std::string error;
    auto catalogue = catalogue::Catalogue::Open(file, false, &error);
    std::vector<catalogue::SheetRow> rows;
    // The null test comes first, so Search is never called on a catalogue that did not open.
    // Without a limit option, 50 is passed.
    if (!catalogue ||
        !catalogue->Search(query, static_cast<std::size_t>(args.number(OptionId::Limit, 50)), &rows, &error)) {
        ReportLine(Escaped(error));
        return ExitFailed;
    }
    const bool json = args.has(OptionId::Json);
    for (const catalogue::SheetRow &row : rows) {
        if (json) {
            std::printf("%s\n", JsonLine(catalogue::SheetJson(row)).c_str());
            continue;
        }
        // One line per sheet: the path, then each record as "keyword: text" after two spaces.
        std::string line = Escaped(row.path);
        for (const auto &[keyword, text] : row.sheet.records)
            line += "  " + keyword + ": " + Escaped(text);
        std::printf("%s\n", line.c_str());
    }
    // Finding nothing prints no message; only the status tells, and it is the same one as for an
    // unreadable catalogue.
    return EndOutput(rows.empty() ? ExitFailed : ExitOk);
}
