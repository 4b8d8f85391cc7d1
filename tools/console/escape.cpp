// Escaping for the terminal.

#include "console/escape.h"

#include "console/redact.h"

#include <cstdint>
#include <cstdio>

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length;
    uint32_t point;
    if (first < 0x80)
        return 1;
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        point = first & 0x1fu;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        point = first & 0x0fu;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        point = first & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        point = point << 6 | (byte(at + i) & 0x3fu);
    }
    // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff)
        return 0;
    return length;
}

std::string Escaped(std::string_view raw)
{
    const std::string redacted = RedactedUrls(raw);
    const std::string_view text = redacted;
    std::string out;
    out.reserve(text.size());
    auto octal = [&out](unsigned char c) {
        char code[8];
        std::snprintf(code, sizeof code, "\\%03o", c);
        out += code;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceAt(text, i);
        if (length == 0) {
            octal(c);
            ++i;
            continue;
        }
        if (length == 1) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    octal(c);
                else
                    out += static_cast<char>(c);
            }
        } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            octal(c); // a C1 control, which terminals obey
            octal(static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}
