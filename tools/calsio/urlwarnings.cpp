// Warnings about the URL settings; see urlwarnings.h.

#include "calsio/urlwarnings.h"

#include <cstdlib>
#include <mutex>

#include "console/console.h"
#include "urlsettings.h"

// Reads each URL setting's environment variable through ReadUrlSetting and words a warning for a
// value that was refused or clamped, quoting the text and the value used instead.
// WarnAboutUrlSettingsOnce reports those lines a single time per process.
std::vector<std::string> UrlSettingWarnings()
{
    std::vector<std::string> warnings;
    for (const UrlSetting *setting : UrlSettings) {
        const char *text = std::getenv(setting->variable);
        UrlSettingState state;
        // The returned value is the one in effect, so the warnings quote it; text is null when the
        // variable is unset.
        const int64_t value = ReadUrlSetting(*setting, text, &state);
        const std::string head = "warning: " + std::string(setting->variable) + "=\"" + (text ? text : "") + "\" ";
        if (state == UrlSettingState::Refused)
            warnings.push_back(head + "is not a positive number of " + setting->unit + "; " + std::to_string(value) +
                               " is used");
        else if (state == UrlSettingState::Clamped)
            warnings.push_back(head + "is more than the network client takes; " + std::to_string(value) + " is used");
    }
    return warnings;
}

void WarnAboutUrlSettingsOnce()
{
    static std::once_flag once;
    // Threads arriving during the first call wait for it to finish, so none goes on before the
    // warnings are out.
    std::call_once(once, [] {
        for (const std::string &warning : UrlSettingWarnings())
            ReportLine(warning);
    });
}
