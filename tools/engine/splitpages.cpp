// Splitting a multi-page input into one output a page.

#include "engine/splitpages.h"

#include <cstdio>
#include <sys/stat.h>

#include "files/outputfile.h"

namespace {

// A page's failure named by its page: "mixed.pdf page 3: is not a single
// bilevel image" rather than the reader's "mixed.pdf: page 3 is not ...".
// Failures that name the output keep its name.
Failure OfPage(Failure failure, const InputFile &input, uint32_t page)
{
    if (failure.file.empty() || failure.file == input.label) {
        const std::string named = "page " + std::to_string(page);
        failure.file = input.label + " " + named;
        // The colon or space after the number keeps "page 1" from matching the start of "page 12
        // is ...".
        for (const std::string &prefix : {named + ": ", named + " "})
            if (failure.what.rfind(prefix, 0) == 0) {
                failure.what.erase(0, prefix.size());
                break;
            }
    }
    return failure;
}

// Counts 0 for a path that is missing or is not a regular file; a symbolic link counts 0 as well,
// since lstat does not follow it.
int64_t SizeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

} // namespace

std::string PageOutputPath(const std::string &target, uint32_t page)
{
    char number[16];
    // Four digits are a minimum: page 12345 gives "-12345". The largest uint32_t has ten digits,
    // so with the hyphen and the closing null it needs 12 of the 16 bytes.
    std::snprintf(number, sizeof number, "-%04u", page);
    const std::size_t slash = target.find_last_of('/');
    const std::size_t dot = target.find_last_of('.');
    // The dot must lie in the last component and not start it after a slash: "out.d/a" becomes
    // "out.d/a-0002", and "dir/.tif" becomes "dir/.tif-0002".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension)
        return target + number;
    return target.substr(0, dot) + number + target.substr(dot);
}

bool ConvertEveryPage(const DriverModule &driver, const InputFile &input, const std::string &target,
                      const FormatRow &to, const ConvertOptions &options, bool skipExisting, PagesOutcome *outcome,
                      Failure *failure)
{
    *outcome = PagesOutcome{};
    if (target == "-") {
        *failure = {input.label, "--page all writes a file a page, not standard output", 0};
        return false;
    }
    const FormatRow &from = FormatOfInput(input);
    const bool paged = (from.carries & CarriesPages) != 0;
    const SheetContext context{driver};
    auto reader = from.openReader(context, input,
                                  {0, options.threshold, options.maxPels, paged, options.dropAnnotations}, failure);
    if (!reader)
        return false;
    outcome->pages = reader->pages();
    if (outcome->pages == 0) {
        *failure = {input.label, "has no pages", 0};
        return false;
    }
    ConvertOptions one = options;
    one.allPages = false;
    for (uint32_t page = 0; page < outcome->pages; ++page) {
        const std::string output = PageOutputPath(target, page + 1);
        // Looked up before the page is selected, so a page already done costs no reading.
        if (skipExisting && files::OutputFile::Exists(output)) {
            ++outcome->skipped;
            continue;
        }
        Failure pageFailure;
        bool pageVerified = false;
        // A reader without pages is never asked to select one, and a page that cannot be selected
        // is not converted.
        if ((paged && !reader->SelectPage(page, &pageFailure)) ||
            !ConvertSheet(driver, *reader, input, output, to, one, &pageFailure, &pageVerified)) {
            // The output was absent a moment ago, so one found now counts as skipped and the words
            // in pageFailure are dropped.
            if (skipExisting && files::OutputFile::Exists(output))
                ++outcome->skipped;
            else
                outcome->failures.push_back(OfPage(pageFailure, input, page + 1));
            continue;
        }
        // The first page written sets the flag and later ones can only clear it: true, false, true
        // ends as false. This has to come before the count goes up, as written == 0 marks the
        // first page.
        outcome->verified = (outcome->written == 0 || outcome->verified) && pageVerified;
        ++outcome->written;
        outcome->outputBytes += SizeOf(output);
    }
    // Also true when every page failed; the caller has to look at outcome->failures.
    return true;
}
