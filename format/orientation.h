// The page orientations a CALS header can state, and their TIFF
// Orientation.  "rorient: PPP,LLL" gives the pel path PPP, in degrees
// counterclockwise from the positive x axis (also the counterclockwise
// rotation that shows the image upright), and the line progression LLL, in
// degrees counterclockwise from the pel path; the normal page is 000,270.
//
// Header-only and dependent on nothing but the standard library, so that
// the driver's header reader and writer and the command-line tool (which
// loads the driver as a module and so cannot link its internals) share the
// one table.  Some writers put the line progression as an absolute angle
// ("270,000" for a sheet whose lines run to the right): such a pair is no
// row of the table, and CalsOrientationRead takes it that way.
#ifndef QEL_FORMAT_ORIENTATION_H
#define QEL_FORMAT_ORIENTATION_H

#include <cstdint>
#include <string_view>

struct CalsOrientation {
    int32_t orientation;     // TIFF Orientation, 1 to 8
    int32_t pelPath;         // degrees: 0, 90, 180 or 270
    int32_t lineProgression; // degrees from the pel path: 90 or 270
    std::string_view text;   // the value as written after "rorient: "
};

inline constexpr CalsOrientation CalsOrientations[] = {
    {1, 0, 270, "000,270"},   // top left: the normal page
    {2, 180, 90, "180,090"},  // top right: mirrored left to right
    {3, 180, 270, "180,270"}, // bottom right: turned half round
    {4, 0, 90, "000,090"},    // bottom left: mirrored top to bottom
    {5, 270, 90, "270,090"},  // left top: transposed
    {6, 270, 270, "270,270"}, // right top: turned a quarter clockwise
    {7, 90, 90, "090,090"},   // right bottom: transposed the other way
    {8, 90, 270, "090,270"},  // left bottom: turned a quarter counterclockwise
};

// The Orientation of the normal page, which any other value stands for.
inline constexpr int32_t CalsNormalOrientation = 1;

// The record value for a TIFF Orientation; the normal page's for a value
// outside 1 to 8.
constexpr std::string_view CalsOrientationText(int32_t orientation) noexcept
{
    for (const CalsOrientation &row : CalsOrientations)
        if (row.orientation == orientation)
            return row.text;
    return CalsOrientations[0].text;
}

// The TIFF Orientation of a pel path and line progression, or 0 when the
// pair is none the format defines.
constexpr int32_t CalsOrientationOf(int32_t pelPath, int32_t lineProgression) noexcept
{
    for (const CalsOrientation &row : CalsOrientations)
        if (row.pelPath == pelPath && row.lineProgression == lineProgression)
            return row.orientation;
    return 0;
}

// A record value as files hold it: optional spaces, one to three digits,
// a comma with optional spaces around it, one to three digits ("90,270" is
// 090,270), ending at the text's end, a space or a control byte.  The
// orientation is 0 when the value is malformed or names no orientation.
// A pair the format defines is read by its definition.  A line
// progression of 000 or 180 cannot be one from the pel path (the lines
// would run along the pels); it is read as an absolute angle, as some
// writers put it, and absolute says so.
struct CalsOrientationReading {
    int32_t orientation;
    bool absolute;
};

constexpr CalsOrientationReading CalsOrientationRead(std::string_view value) noexcept
{
    std::size_t at = 0;
    const auto skipSpaces = [&] {
        while (at < value.size() && value[at] == ' ')
            ++at;
    };
    const auto angle = [&]() -> int32_t {
        skipSpaces();
        int32_t degrees = 0;
        std::size_t digits = 0;
        for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
            if (++digits > 3)
                return -1;
            degrees = degrees * 10 + (value[at] - '0');
        }
        return digits == 0 ? -1 : degrees;
    };
    const int32_t pelPath = angle();
    skipSpaces();
    if (pelPath < 0 || at >= value.size() || value[at] != ',')
        return {0, false};
    ++at;
    const int32_t lineProgression = angle();
    if (lineProgression < 0)
        return {0, false};
    if (at < value.size()) {
        const auto c = static_cast<unsigned char>(value[at]);
        if (c > ' ' && c != 0x7f)
            return {0, false};
    }
    if (const int32_t defined = CalsOrientationOf(pelPath, lineProgression); defined != 0)
        return {defined, false};
    if (lineProgression != 0 && lineProgression != 180)
        return {0, false};
    const int32_t relative = ((lineProgression - pelPath) % 360 + 360) % 360;
    const int32_t absolute = CalsOrientationOf(pelPath, relative);
    return {absolute, absolute != 0};
}

// The TIFF Orientation of a record value by the format's definition
// alone: 0 for a value that is malformed or names no row.
constexpr int32_t CalsOrientationParse(std::string_view value) noexcept
{
    const CalsOrientationReading reading = CalsOrientationRead(value);
    return reading.absolute ? 0 : reading.orientation;
}

#endif
