// Grey previews (see preview.h): the area-averaging scaler and the grey
// orientation that follows it.
//
// The scaler works in exact integer units.  Across, a sheet pel is ow
// units wide and a preview pel w units (w, ow: the widths of sheet and
// preview), so both span w * ow units; down, a sheet row is ol units high
// and a preview row l.  As ow <= w and ol <= l, a sheet pel meets at most
// two preview pels each way, and every preview pel covers w * l square
// units of which the black pels under it fill some share.
#include "preview.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "upright.h"

namespace raster {
namespace {

// round(value * num / den) for num < den, without overflow.
uint32_t ScaleRounded(uint32_t value, uint32_t num, uint32_t den)
{
    const uint64_t product = uint64_t{value} * num;
    uint64_t q = product / den;
    if (2 * (product % den) >= den)
        ++q;
    return static_cast<uint32_t>(q);
}

constexpr std::array<uint8_t, 256> BlackInByte = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)));
    return table;
}();

class ScaledRows final : public GreySource {
public:
    ScaledRows(std::unique_ptr<RowSource> sheet, const Info &out)
        : sheet_(std::move(sheet)), out_(out), w_(sheet_->info().width), l_(sheet_->info().length),
          stride_(RowBytes(w_)), row_(stride_), spans_(stride_), units_(out.width, 0), top_(out.width, 0),
          bottom_(out.width, 0), levelsPerUnit_(255.0 / (double(w_) * double(l_)))
    {
        // How the pels of each byte of a row fall into preview columns.
        const uint64_t ow = out_.width;
        for (std::size_t i = 0; i < stride_; ++i) {
            ByteSpan &span = spans_[i];
            const uint64_t first = 8 * i, end = std::min<uint64_t>(first + 8, w_);
            span.column = static_cast<uint32_t>(first * ow / w_);
            for (uint64_t x = first; x < end; ++x) {
                const uint64_t left = x * ow, column = left / w_, edge = (column + 1) * w_;
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x - first));
                if (column == span.column && left + ow <= edge) {
                    span.whole |= bit;
                } else if (column == span.column && span.cut == 0) {
                    span.cut = bit;
                    span.cutUnits = static_cast<uint32_t>(edge - left);
                } else if (column == span.column + 1 && left + ow <= edge) {
                    span.wholeNext |= bit;
                } else {
                    span.column = Spread; // over more than two columns
                    break;
                }
            }
        }
    }

    const Info &info() const override { return out_; }
    uint32_t rowsRead() const override { return delivered_; }
    const std::string &error() const override { return error_; }

    bool ReadRow(uint8_t *out) override
    {
        if (failed_)
            return false;
        if (delivered_ >= out_.length) {
            error_ = "no rows left after row " + std::to_string(out_.length);
            return false;
        }
        if (out_.width == w_ && out_.length == l_) { // scale 1: the pels in grey
            if (!Next())
                return false;
            for (uint32_t x = 0; x < w_; ++x)
                out[x] = (row_[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
            ++delivered_;
            return true;
        }
        // Sheet rows until they reach the bottom of this preview row; the
        // last may reach into the next one.
        const uint64_t ol = out_.length, bottom = (uint64_t{delivered_} + 1) * l_;
        while (uint64_t{rowsIn_} * ol < bottom) {
            const uint64_t y0 = uint64_t{rowsIn_} * ol, y1 = y0 + ol;
            if (!Next())
                return false;
            const uint64_t above = std::min(y1, bottom) - y0;
            Accumulate(above, ol - above);
        }
        const double total = double(w_) * double(l_);
        for (uint32_t x = 0; x < out_.width; ++x) {
            const double grey = (total - double(top_[x])) * levelsPerUnit_ + 0.5;
            out[x] = static_cast<uint8_t>(std::min(grey, 255.0));
        }
        std::swap(top_, bottom_);
        std::fill(bottom_.begin(), bottom_.end(), 0);
        ++delivered_;
        return true;
    }

private:
    // Where the pels of a byte of the row go: those of whole wholly into
    // column, those of wholeNext into the next one, and the pel cut, if
    // any, cutUnits into column and the rest into the next.  A byte over
    // more than two columns (previews at more than an eighth of the
    // sheet's size) goes pel by pel.
    struct ByteSpan {
        uint32_t column = 0;
        uint32_t cutUnits = 0;
        uint8_t whole = 0, cut = 0, wholeNext = 0;
    };
    static constexpr uint32_t Spread = UINT32_MAX;

    bool Next()
    {
        if (!sheet_->ReadRow(row_.data())) {
            error_ = sheet_->error();
            failed_ = true;
            return false;
        }
        if (w_ % 8 != 0) // pad bits must not count
            row_[stride_ - 1] &= static_cast<uint8_t>(0xFF00 >> (w_ % 8));
        ++rowsIn_;
        return true;
    }

    // Black pel x of the row: ow units across, shared by the columns it
    // meets.
    void AddPel(uint64_t x)
    {
        const uint64_t ow = out_.width, left = x * ow, column = left / w_;
        const uint64_t inside = std::min(ow, (column + 1) * w_ - left);
        units_[column] += inside;
        if (inside < ow)
            units_[column + 1] += ow - inside;
    }

    // Adds the black units of the row just read, across, to this preview
    // row and the next by the units of its height inside each.  White
    // stretches, most of a drawing, are passed a word at a time.
    void Accumulate(uint64_t above, uint64_t below)
    {
        std::size_t touchedFirst = SIZE_MAX, touchedEnd = 0;
        const uint64_t ow = out_.width;
        auto addByte = [&](std::size_t i) {
            const uint8_t b = row_[i];
            if (b == 0)
                return;
            const ByteSpan &span = spans_[i];
            if (span.column != Spread) {
                const uint64_t cut = (b & span.cut) != 0 ? span.cutUnits : 0;
                units_[span.column] += ow * BlackInByte[b & span.whole] + cut;
                const uint64_t next = ow * BlackInByte[b & span.wholeNext] + (cut != 0 ? ow - cut : 0);
                touchedFirst = std::min<std::size_t>(touchedFirst, span.column);
                touchedEnd = std::max<std::size_t>(touchedEnd, span.column + 1);
                if (next != 0) {
                    units_[span.column + 1] += next;
                    touchedEnd = std::max<std::size_t>(touchedEnd, span.column + 2);
                }
                return;
            }
            for (unsigned bit = 0; bit < 8; ++bit)
                if (b & (0x80 >> bit))
                    AddPel(8 * i + bit);
            touchedFirst = std::min<std::size_t>(touchedFirst, 8 * i * ow / w_);
            touchedEnd = std::min<std::size_t>(ow, std::max<std::size_t>(touchedEnd, (8 * i + 8) * ow / w_ + 2));
        };
        std::size_t i = 0;
        for (; i + 8 <= stride_; i += 8) {
            uint64_t word;
            std::memcpy(&word, row_.data() + i, 8);
            if (word != 0)
                for (std::size_t k = i; k < i + 8; ++k)
                    addByte(k);
        }
        for (; i < stride_; ++i)
            addByte(i);
        for (std::size_t x = touchedFirst; x < touchedEnd; ++x) {
            top_[x] += units_[x] * above;
            bottom_[x] += units_[x] * below;
            units_[x] = 0;
        }
    }

    std::unique_ptr<RowSource> sheet_;
    Info out_;
    uint32_t w_, l_;
    std::size_t stride_;
    std::vector<uint8_t> row_;
    std::vector<ByteSpan> spans_;  // per byte of a row
    std::vector<uint64_t> units_;  // black units of the row just read, per column
    std::vector<uint64_t> top_;    // black square units of the preview row being made
    std::vector<uint64_t> bottom_; // and of the next
    double levelsPerUnit_;         // grey levels per square unit
    uint32_t rowsIn_ = 0, delivered_ = 0;
    bool failed_ = false;
    std::string error_;
};

// Grey orientation 2: each row mirrored as it comes.
class MirroredGrey final : public GreySource {
public:
    explicit MirroredGrey(std::unique_ptr<GreySource> stored) : stored_(std::move(stored)) {}

    const Info &info() const override { return stored_->info(); }
    bool ReadRow(uint8_t *row) override
    {
        if (!stored_->ReadRow(row))
            return false;
        std::reverse(row, row + stored_->info().width);
        return true;
    }
    uint32_t rowsRead() const override { return stored_->rowsRead(); }
    const std::string &error() const override { return stored_->error(); }

private:
    std::unique_ptr<GreySource> stored_;
};

// Grey orientations 3 to 8, over the whole grey image read at the first
// row asked for.  Grey previews are small, so each pel is simply fetched
// from where the orientation puts it.
class TurnedGrey final : public GreySource {
public:
    TurnedGrey(std::unique_ptr<GreySource> stored, std::unique_ptr<uint8_t[]> pels, Orientation orientation)
        : stored_(std::move(stored)), pels_(std::move(pels)), orientation_(orientation), in_(stored_->info()),
          out_(Transposes(orientation) ? Info{in_.length, in_.width, in_.dpi} : in_)
    {
    }

    const Info &info() const override { return out_; }
    uint32_t rowsRead() const override { return delivered_; }
    const std::string &error() const override { return error_; }

    bool ReadRow(uint8_t *row) override
    {
        if (!loaded_ && !Load())
            return false;
        if (delivered_ >= out_.length) {
            error_ = "no rows left after row " + std::to_string(out_.length);
            return false;
        }
        const uint32_t y = delivered_++;
        const std::size_t w = in_.width, l = in_.length;
        const uint8_t *pels = pels_.get();
        switch (orientation_) {
        case Orientation::BottomRight:
            std::reverse_copy(pels + (l - 1 - y) * w, pels + (l - y) * w, row);
            break;
        case Orientation::BottomLeft:
            std::memcpy(row, pels + (l - 1 - y) * w, w);
            break;
        default: {
            // Upright row y is stored column y (5, 6) or w-1-y (7, 8), from
            // the top (5, 8) or the bottom (6, 7).
            const std::size_t column =
                orientation_ == Orientation::RightBottom || orientation_ == Orientation::LeftBottom ? w - 1 - y : y;
            const bool fromBottom = orientation_ == Orientation::RightTop || orientation_ == Orientation::RightBottom;
            for (std::size_t x = 0; x < l; ++x)
                row[x] = pels[(fromBottom ? l - 1 - x : x) * w + column];
        }
        }
        return true;
    }

private:
    bool Load()
    {
        if (failed_)
            return false;
        for (uint32_t y = 0; y < in_.length; ++y) {
            if (!stored_->ReadRow(pels_.get() + std::size_t{y} * in_.width)) {
                error_ = stored_->error();
                failed_ = true;
                return false;
            }
        }
        loaded_ = true;
        return true;
    }

    std::unique_ptr<GreySource> stored_;
    std::unique_ptr<uint8_t[]> pels_;
    Orientation orientation_;
    Info in_, out_;
    uint32_t delivered_ = 0;
    bool loaded_ = false, failed_ = false;
    std::string error_;
};

} // namespace

Info PreviewSize(const Info &sheet, uint32_t pixels)
{
    const uint32_t longer = std::max(sheet.width, sheet.length);
    if (pixels >= longer)
        return sheet;
    return Info{std::max<uint32_t>(1, ScaleRounded(sheet.width, pixels, longer)),
                std::max<uint32_t>(1, ScaleRounded(sheet.length, pixels, longer)), sheet.dpi * pixels / longer};
}

std::unique_ptr<GreySource> OpenGreyScaled(std::unique_ptr<RowSource> sheet, uint32_t pixels, std::string *error)
{
    const Info &in = sheet->info();
    if (pixels == 0) {
        *error = "a preview needs at least 1 pixel";
        return nullptr;
    }
    if (in.width == 0 || in.length == 0) {
        *error = "a " + std::to_string(in.width) + " x " + std::to_string(in.length) + " sheet has no pels to preview";
        return nullptr;
    }
    const Info out = PreviewSize(in, pixels);
    return std::make_unique<ScaledRows>(std::move(sheet), out);
}

std::unique_ptr<GreySource> OpenGreyUpright(std::unique_ptr<GreySource> stored, Orientation orientation,
                                            uint64_t maxPels, std::string *error)
{
    if (!OrientationFromTiff(TiffNumber(orientation))) {
        *error = "orientation " + std::to_string(TiffNumber(orientation)) + " is not one of 1 to 8";
        return nullptr;
    }
    if (orientation == Orientation::TopLeft)
        return stored;
    if (orientation == Orientation::TopRight)
        return std::make_unique<MirroredGrey>(std::move(stored));
    const Info &in = stored->info();
    const uint64_t pels = uint64_t{in.width} * in.length;
    const std::string image = std::to_string(in.width) + " x " + std::to_string(in.length);
    if (maxPels != 0 && pels > maxPels) {
        *error = "cannot turn a " + image + " grey image upright: its " + std::to_string(pels) +
                 " pels are more than the limit of " + std::to_string(maxPels);
        return nullptr;
    }
    std::unique_ptr<uint8_t[]> held;
    if (pels <= std::numeric_limits<std::size_t>::max())
        held.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(pels)]);
    if (!held) {
        *error = "cannot turn a " + image + " grey image upright: not enough memory for its " + std::to_string(pels) +
                 " bytes";
        return nullptr;
    }
    return std::make_unique<TurnedGrey>(std::move(stored), std::move(held), orientation);
}

std::unique_ptr<GreySource> OpenPreview(std::unique_ptr<RowSource> stored, Orientation orientation, uint32_t pixels,
                                        uint64_t maxPels, std::string *error)
{
    const Info &in = stored->info();
    if (pixels != 0 && pixels >= std::max(in.width, in.length)) {
        // Not scaled: the bitmap, an eighth of the grey image, is what is
        // turned.
        auto upright = OpenUpright(std::move(stored), orientation, maxPels, error);
        return upright ? OpenGreyScaled(std::move(upright), pixels, error) : nullptr;
    }
    auto scaled = OpenGreyScaled(std::move(stored), pixels, error);
    return scaled ? OpenGreyUpright(std::move(scaled), orientation, maxPels, error) : nullptr;
}

} // namespace raster
