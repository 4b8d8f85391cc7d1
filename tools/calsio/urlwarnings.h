// The driver bounds URL transfers by two environment variables; a value it
// cannot use as written (not a positive number, or more than the client
// library takes) is said once per run, before the first URL is read.
#ifndef QEL_TOOLS_CALSIO_URLWARNINGS_H
#define QEL_TOOLS_CALSIO_URLWARNINGS_H

#include <string>
#include <vector>

// The warnings for the environment as it stands, one per variable.
std::vector<std::string> UrlSettingWarnings();

// Reports UrlSettingWarnings on standard error, the first time only.
void WarnAboutUrlSettingsOnce();

#endif
