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
#include <optional>
#include <string_view>

// How a sheet's stored rows are laid out, numbered as TIFF's Orientation
// tag numbers it.  Only the eight named values are orientations: a number
// from outside (a tag, a header, an option, a catalogue) becomes one
// through OrientationFromTiff, which refuses the others.
enum class Orientation : uint8_t {
    TopLeft = 1,     // rows top to bottom, pels left to right: the normal page
    TopRight = 2,    // mirrored left to right
    BottomRight = 3, // turned half round
    BottomLeft = 4,  // mirrored top to bottom
    LeftTop = 5,     // transposed
    RightTop = 6,    // turned a quarter clockwise
    RightBottom = 7, // transposed the other way
    LeftBottom = 8,  // turned a quarter counterclockwise
};

struct CalsOrientation {
    Orientation orientation;
    int32_t pelPath;         // degrees: 0, 90, 180 or 270
    int32_t lineProgression; // degrees from the pel path: 90 or 270
    std::string_view text;   // the value as written after "rorient: "
};

// In TIFF's order, so that row n - 1 is Orientation n.
inline constexpr CalsOrientation CalsOrientations[] = {
    {Orientation::TopLeft, 0, 270, "000,270"},       {Orientation::TopRight, 180, 90, "180,090"},
    {Orientation::BottomRight, 180, 270, "180,270"}, {Orientation::BottomLeft, 0, 90, "000,090"},
    {Orientation::LeftTop, 270, 90, "270,090"},      {Orientation::RightTop, 270, 270, "270,270"},
    {Orientation::RightBottom, 90, 90, "090,090"},   {Orientation::LeftBottom, 90, 270, "090,270"},
};

// The normal page, which a value that names no orientation stands for.
inline constexpr Orientation CalsNormalOrientation = Orientation::TopLeft;

// The TIFF number of an orientation, 1 to 8.
constexpr int32_t TiffNumber(Orientation orientation) noexcept
{
    return static_cast<int32_t>(orientation);
}

// The orientation TIFF numbers n; none for a number outside 1 to 8.
constexpr std::optional<Orientation> OrientationFromTiff(int64_t n) noexcept
{
    if (n < 1 || n > 8)
        return std::nullopt;
    return static_cast<Orientation>(n);
}

// The table's row of an orientation (the normal page's for a value no
// enumerator names, which only a cast can make).
constexpr const CalsOrientation &OrientationRow(Orientation orientation) noexcept
{
    const int32_t n = TiffNumber(orientation);
    return CalsOrientations[n >= 1 && n <= 8 ? n - 1 : 0];
}

// Whether the orientation turns rows into columns (LeftTop to LeftBottom:
// a pel path up or down the page), so that the upright sheet's width is
// the stored length.
constexpr bool Transposes(Orientation orientation) noexcept
{
    const int32_t pelPath = OrientationRow(orientation).pelPath;
    return pelPath == 90 || pelPath == 270;
}

// The record value of an orientation.
constexpr std::string_view CalsOrientationText(Orientation orientation) noexcept
{
    return OrientationRow(orientation).text;
}

// The orientation of a pel path and line progression; none when the pair
// is none the format defines.
constexpr std::optional<Orientation> CalsOrientationOf(int32_t pelPath, int32_t lineProgression) noexcept
{
    for (const CalsOrientation &row : CalsOrientations)
        if (row.pelPath == pelPath && row.lineProgression == lineProgression)
            return row.orientation;
    return std::nullopt;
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
    std::optional<Orientation> orientation;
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
        return {std::nullopt, false};
    ++at;
    const int32_t lineProgression = angle();
    if (lineProgression < 0)
        return {std::nullopt, false};
    if (at < value.size()) {
        const auto c = static_cast<unsigned char>(value[at]);
        if (c > ' ' && c != 0x7f)
            return {std::nullopt, false};
    }
    if (const std::optional<Orientation> defined = CalsOrientationOf(pelPath, lineProgression))
        return {defined, false};
    if (lineProgression != 0 && lineProgression != 180)
        return {std::nullopt, false};
    const int32_t relative = ((lineProgression - pelPath) % 360 + 360) % 360;
    const std::optional<Orientation> absolute = CalsOrientationOf(pelPath, relative);
    return {absolute, absolute.has_value()};
}

// The orientation of a record value by the format's definition alone:
// none for a value that is malformed or names no row.
constexpr std::optional<Orientation> CalsOrientationParse(std::string_view value) noexcept
{
    const CalsOrientationReading reading = CalsOrientationRead(value);
    return reading.absolute ? std::nullopt : reading.orientation;
}

#endif
