// Every page of a multi-page input, each into its own output: `--page all`
// writes page k of NAME.EXT's input to NAME-000k.EXT (four digits at
// least), one conversion a page.
#ifndef QEL_TOOLS_ENGINE_SPLITPAGES_H
#define QEL_TOOLS_ENGINE_SPLITPAGES_H

#include <cstdint>
#include <string>

#include "engine/convertfile.h"

// The output of page (from 1) for target: "dir/a.tif", 2 -> "dir/a-0002.tif".
std::string PageOutputPath(const std::string &target, uint32_t page);

// Converts every page of input; the first page that fails ends it (the
// pages before it stay written).  *verified as ConvertOne's, for every page.
bool ConvertEveryPage(const DriverModule &driver, const InputFile &input, const std::string &target,
                      const FormatRow &to, const ConvertOptions &options, Failure *failure,
                      bool *verified = nullptr);

#endif
