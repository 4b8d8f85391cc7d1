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

class ScaledRows final : public GreySource {
public:
    ScaledRows(std::unique_ptr<RowSource> sheet, const Info &out)
        : sheet_(std::move(sheet)), out_(out), w_(sheet_->info().width), l_(sheet_->info().length),
          stride_(RowBytes(w_)), row_(stride_ + 1, 0), prefix_(stride_ + 1, 0), columns_(out.width),
          top_(out.width, 0), bottom_(out.width, 0), unitsPerPel_(double{255} / (double(w_) * double(l_)))
    {
        // Which sheet pels each preview column covers, and by how much.
        const uint64_t ow = out_.width;
        for (uint32_t x = 0; x < out_.width; ++x) {
            const uint64_t left = x * uint64_t{w_}, right = left + w_;
            Column &c = columns_[x];
            c.fullFirst = static_cast<uint32_t>((left + ow - 1) / ow);
            c.fullEnd = static_cast<uint32_t>(right / ow);
            c.leftPel = static_cast<uint32_t>(left / ow);
            c.leftUnits = static_cast<uint32_t>(left % ow == 0 ? 0 : (c.leftPel + 1) * ow - left);
            c.rightPel = c.fullEnd;
            c.rightUnits = static_cast<uint32_t>(right - uint64_t{c.fullEnd} * ow);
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
        // Sheet rows until they reach the bottom of this preview row; the
        // last may reach into the next one.
        const uint64_t ol = out_.length, bottom = (uint64_t{delivered_} + 1) * l_;
        while (uint64_t{rowsIn_} * ol < bottom) {
            if (!sheet_->ReadRow(row_.data())) {
                error_ = sheet_->error();
                failed_ = true;
                return false;
            }
            const uint64_t y0 = uint64_t{rowsIn_} * ol, y1 = y0 + ol;
            const uint64_t above = std::min(y1, bottom) - y0, below = y1 - y0 - above;
            Accumulate(above, below);
            ++rowsIn_;
        }
        const double total = double(w_) * double(l_);
        for (uint32_t x = 0; x < out_.width; ++x) {
            const double grey = (total - double(top_[x])) * unitsPerPel_ + 0.5;
            out[x] = static_cast<uint8_t>(std::min(grey, 255.0));
        }
        std::swap(top_, bottom_);
        std::fill(bottom_.begin(), bottom_.end(), 0);
        ++delivered_;
        return true;
    }

private:
    struct Column {
        uint32_t fullFirst, fullEnd;   // sheet pels wholly inside
        uint32_t leftPel, leftUnits;   // the pel cut by the left edge, units inside (0: none)
        uint32_t rightPel, rightUnits; // the pel cut by the right edge, units inside (0: none)
    };

    bool Black(uint32_t x) const { return (row_[x / 8] >> (7 - x % 8)) & 1; }
    // Black pels among the first x of the row.
    uint32_t BlackBefore(uint32_t x) const
    {
        const unsigned partial = x % 8;
        const uint8_t head = partial == 0 ? 0 : static_cast<uint8_t>(row_[x / 8] & (0xFF00 >> partial));
        return prefix_[x / 8] + static_cast<uint32_t>(std::popcount(head));
    }

    // Adds the black units of the row just read to this preview row
    // (weighted by the units of its height inside it) and the next.
    void Accumulate(uint64_t above, uint64_t below)
    {
        uint32_t sum = 0;
        for (std::size_t i = 0; i < stride_; ++i) {
            prefix_[i] = sum;
            sum += static_cast<uint32_t>(std::popcount(row_[i]));
        }
        prefix_[stride_] = sum;
        if (sum == 0)
            return;
        const uint64_t ow = out_.width;
        for (uint32_t x = 0; x < out_.width; ++x) {
            const Column &c = columns_[x];
            uint64_t units = ow * (BlackBefore(c.fullEnd) - BlackBefore(c.fullFirst));
            if (c.leftUnits != 0 && Black(c.leftPel))
                units += c.leftUnits;
            if (c.rightUnits != 0 && Black(c.rightPel))
                units += c.rightUnits;
            top_[x] += units * above;
            bottom_[x] += units * below;
        }
    }

    std::unique_ptr<RowSource> sheet_;
    Info out_;
    uint32_t w_, l_;
    std::size_t stride_;
    std::vector<uint8_t> row_;      // one spare zero byte past the row
    std::vector<uint32_t> prefix_;  // black pels in the bytes before each
    std::vector<Column> columns_;
    std::vector<uint64_t> top_;     // black units of the preview row being made
    std::vector<uint64_t> bottom_;  // and of the next
    double unitsPerPel_;            // grey levels per square unit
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
    TurnedGrey(std::unique_ptr<GreySource> stored, std::unique_ptr<uint8_t[]> pels, int orientation)
        : stored_(std::move(stored)), pels_(std::move(pels)), orientation_(orientation), in_(stored_->info()),
          out_(OrientationTransposes(orientation) ? Info{in_.length, in_.width, in_.dpi} : in_)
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
        case 3:
            std::reverse_copy(pels + (l - 1 - y) * w, pels + (l - y) * w, row);
            break;
        case 4:
            std::memcpy(row, pels + (l - 1 - y) * w, w);
            break;
        default: {
            // Upright row y is stored column y (5, 6) or w-1-y (7, 8), from
            // the top (5, 8) or the bottom (6, 7).
            const std::size_t column = orientation_ >= 7 ? w - 1 - y : y;
            const bool fromBottom = orientation_ == 6 || orientation_ == 7;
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
    int orientation_;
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

std::unique_ptr<GreySource> OpenGreyUpright(std::unique_ptr<GreySource> stored, int orientation, uint64_t maxPels,
                                            std::string *error)
{
    if (orientation < 1 || orientation > 8) {
        *error = "orientation " + std::to_string(orientation) + " is not one of 1 to 8";
        return nullptr;
    }
    if (orientation == 1)
        return stored;
    if (orientation == 2)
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

std::unique_ptr<GreySource> OpenPreview(std::unique_ptr<RowSource> stored, int orientation, uint32_t pixels,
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
