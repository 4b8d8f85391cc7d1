// JSON Lines output through nlohmann-json: one object per line, so that
// the outputs of several runs (xargs batches) concatenate.  Text from
// outside (file names, header records) keeps its bytes: valid UTF-8 is
// written as it is, every other byte as a lone surrogate escape "\udcXX",
// which Python's os.fsencode turns back into the byte.
#ifndef QEL_TOOLS_CONSOLE_JSONLINE_H
#define QEL_TOOLS_CONSOLE_JSONLINE_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// A JSON string of outside bytes, for JsonLine.
nlohmann::json JsonText(std::string_view bytes);

// The object as one line, without the newline.
std::string JsonLine(const nlohmann::json &object);

#endif
