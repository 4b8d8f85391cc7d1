// Running a batch of conversions.

#include "engine/batchrun.h"

#include <atomic>
#include <filesystem>
#include <unistd.h>

#include "console/console.h"
#include "console/progressbar.h"
#include "console/summary.h"
#include "engine/batchplan.h"
#include "engine/splitpages.h"
#include "engine/workerpool.h"

bool RunBatch(const DriverModule &driver, const BatchPlan &plan)
{
    std::error_code error;
    std::filesystem::create_directories(plan.dir, error);
    if (!std::filesystem::is_directory(plan.dir)) {
        ReportFailure({plan.dir, "cannot make the output directory" + (error ? ": " + error.message() : std::string()), 0});
        return false;
    }
    // Two inputs of one name would write the same output: the later fail.
    const std::vector<PlannedOutput> outputs = PlanOutputs(plan.dir, plan.inputs, *plan.format);

    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> failures{0};
    {
        ProgressBar bar(plan.inputs.size(), !plan.quiet && isatty(STDERR_FILENO));
        auto convert = [&](std::size_t i) {
            Failure failure;
            const PlannedOutput &output = outputs[i];
            bool ok;
            if (output.firstUser != i) {
                failure = {plan.inputs[i], "would write " + output.path + ", as " + plan.inputs[output.firstUser] +
                                               " does", 0};
                ok = false;
            } else {
                InputFile input;
                ok = OpenInput(plan.inputs[i], &input, &failure) &&
                     (plan.options.allPages
                          ? ConvertEveryPage(driver, input, output.path, *plan.format, plan.options, &failure)
                          : ConvertOne(driver, input, output.path, *plan.format, plan.options, &failure));
            }
            if (!ok) {
                failures.fetch_add(1);
                ReportFailure(failure);
            }
            return ok;
        };
        RunParallel(plan.inputs.size(), plan.jobs > 0 ? plan.jobs : DefaultJobs(), convert,
                    [&](std::size_t, bool ok) { bar.Finished(ok); });
    }
    const std::size_t failed = failures.load();
    if (!plan.quiet)
        ReportLine(ConvertSummary(plan.inputs.size(), failed, plan.dir, SecondsSince(start)));
    return failed == 0;
}
