// Lone surrogates cannot live in the UTF-8 strings the library holds, so
// JsonText marks each byte that is not UTF-8 with a noncharacter, U+FDD0,
// and the byte's two hex digits; JsonLine turns each mark into the escape.
// A U+FDD0 of the text itself is marked too ("uu" after it) and written
// back as it was.

#include "console/jsonline.h"

#include <cstdio>

#include "console/escape.h"
#include "console/redact.h"

namespace {

constexpr std::string_view Mark = "\xef\xb7\x90"; // U+FDD0
constexpr std::string_view MarkItself = "uu";

} // namespace

nlohmann::json JsonText(std::string_view raw)
{
    const std::string redacted = RedactedUrls(raw);
    const std::string_view bytes = redacted;
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, i);
        if (length == 0) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
            text.append(Mark).append(hex);
            ++i;
            continue;
        }
        text.append(bytes.substr(i, length));
        if (bytes.substr(i, length) == Mark)
            text.append(MarkItself);
        i += length;
    }
    return text;
}

std::string JsonLine(const nlohmann::json &object)
{
    const std::string dumped = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string line;
    line.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size();) {
        if (dumped.compare(i, Mark.size(), Mark) == 0 && i + Mark.size() + 2 <= dumped.size()) {
            const std::string_view after = std::string_view(dumped).substr(i + Mark.size(), 2);
            if (after == MarkItself)
                line.append(Mark);
            else
                line.append("\\udc").append(after);
            i += Mark.size() + 2;
            continue;
        }
        line += dumped[i++];
    }
    return line;
}
