// FindTextRegions: runs of dark pels joined into 8-connected components,
// the letter-sized ones grouped by nearness, each group cut out alone.
#include "textregions.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace raster {
namespace {

// Darker than this is ink.  The image may be reduced by area averaging, so
// a thin stroke is grey, not black; joining it keeps a letter one piece.
constexpr uint8_t kInk = 192;

// Sizes in inches, as drawings letter them.  A part larger than the
// largest letter is drawing; a group holds text only where some part of
// it is at least the size of a small letter, not just specks.
constexpr double kLargestLetter = 0.6;
constexpr double kSmallestLetter = 0.04;
// Parts join a group when the white between them is at most this share
// of the larger one's size: the letters of a word join, and mostly the
// words of a line; the lines of a note (a line's height apart) stay apart.
constexpr double kJoin = 0.7;
// Words join a line when the white between them is at most this share of
// the line's height.
constexpr double kWordGap = 0.8;
// A straight stroke longer than this is a line of the drawing.
constexpr double kLongestStroke = 0.5;
// The words of a line are of about one height, descenders or not.
constexpr double kLineSizes = 2.5;
// At most one run of ink in this many pels: more is not line art.
constexpr std::size_t kMostRunsPer = 8;
// The size counted for joining, at most a large letter's, so that one
// large part does not gather all around it.
constexpr double kJoinSize = 0.2;
// The white margin around a region handed to the recogniser.
constexpr double kMargin = 0.08;
// A region this much longer one way than the other reads that way.
constexpr double kTelling = 1.4;

struct Run {
    uint32_t y, x0, x1; // x1 exclusive
};

struct Part {
    uint32_t x0, y0, x1, y1;
    uint32_t size() const { return std::max(x1 - x0, y1 - y0); }
};

uint32_t Find(std::vector<uint32_t> &parent, uint32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void Join(std::vector<uint32_t> &parent, uint32_t a, uint32_t b)
{
    a = Find(parent, a);
    b = Find(parent, b);
    if (a != b)
        parent[std::max(a, b)] = std::min(a, b);
}

uint32_t Gap(uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1)
{
    return a1 <= b0 ? b0 - a1 : b1 <= a0 ? a0 - b1 : 0;
}

} // namespace

std::vector<TextRegion> FindTextRegions(const uint8_t *grey, uint32_t width, uint32_t length, double dpi)
{
    if (dpi <= 0)
        dpi = 300;
    // The pels of straight strokes longer than a letter's, across or down:
    // the rules, frames and dimension lines that text often touches, left
    // out so that the text stays parts of letter size.
    const auto longest = static_cast<uint32_t>(kLongestStroke * dpi);
    std::vector<uint64_t> ruled((std::size_t{width} * length + 63) / 64, 0);
    const auto rule = [&](std::size_t at) { ruled[at / 64] |= uint64_t{1} << (at % 64); };
    const auto isRuled = [&](std::size_t at) { return (ruled[at / 64] >> (at % 64) & 1) != 0; };
    {
        std::vector<uint32_t> down(width, 0);
        const auto endDown = [&](uint32_t x, uint32_t y) {
            if (down[x] > longest)
                for (uint32_t k = y - down[x]; k < y; ++k)
                    rule(std::size_t{k} * width + x);
            down[x] = 0;
        };
        for (uint32_t y = 0; y < length; ++y) {
            const uint8_t *row = grey + std::size_t{y} * width;
            for (uint32_t x = 0; x < width; ++x) {
                if (row[x] < kInk)
                    ++down[x];
                else if (down[x] != 0)
                    endDown(x, y);
            }
        }
        for (uint32_t x = 0; x < width; ++x)
            endDown(x, length);
    }
    const auto ink = [&](const uint8_t *row, std::size_t rowAt, uint32_t x) {
        return row[x] < kInk && !isRuled(rowAt + x);
    };

    // Runs of ink, row after row, each joined to the runs it touches in
    // the row above (diagonals included); runs longer than a letter is
    // wide are strokes of the drawing.
    // A sheet that breaks into more runs than one in kMostRunsPer pels is
    // noise or halftone, not lettering on line art (a page of small text
    // makes one in some twenty): it holds no regions, and its runs are not
    // all kept.
    const std::size_t mostRuns = std::max<std::size_t>(4096, std::size_t{width} * length / kMostRunsPer);
    std::vector<Run> runs;
    std::vector<uint32_t> parent;
    std::size_t above = 0, aboveEnd = 0;
    for (uint32_t y = 0; y < length; ++y) {
        const uint8_t *row = grey + std::size_t{y} * width;
        const std::size_t rowAt = std::size_t{y} * width;
        const std::size_t rowStart = runs.size();
        for (uint32_t x = 0; x < width;) {
            if (!ink(row, rowAt, x)) {
                ++x;
                continue;
            }
            const uint32_t x0 = x;
            while (x < width && ink(row, rowAt, x))
                ++x;
            if (x - x0 > longest)
                continue;
            if (runs.size() == mostRuns)
                return {};
            const auto index = static_cast<uint32_t>(runs.size());
            runs.push_back({y, x0, x});
            parent.push_back(index);
            // Runs above that end before this one starts touch no later one.
            while (above < aboveEnd && runs[above].x1 < x0)
                ++above;
            for (std::size_t a = above; a < aboveEnd && runs[a].x0 <= x; ++a)
                Join(parent, static_cast<uint32_t>(a), index);
        }
        above = rowStart;
        aboveEnd = runs.size();
    }

    // The parts and their boxes.
    std::vector<uint32_t> partOf(runs.size());
    std::vector<Part> parts;
    {
        std::vector<uint32_t> partOfRoot(runs.size(), UINT32_MAX);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const uint32_t root = Find(parent, static_cast<uint32_t>(i));
            if (partOfRoot[root] == UINT32_MAX) {
                partOfRoot[root] = static_cast<uint32_t>(parts.size());
                parts.push_back({runs[i].x0, runs[i].y, runs[i].x1, runs[i].y + 1});
            }
            Part &part = parts[partOfRoot[root]];
            part.x0 = std::min(part.x0, runs[i].x0);
            part.x1 = std::max(part.x1, runs[i].x1);
            part.y1 = std::max(part.y1, runs[i].y + 1);
            partOf[i] = partOfRoot[root];
        }
    }

    // The letter-sized parts, grouped: a sweep along x over the parts in
    // order of their left edge, each joined to those near enough.
    const auto largest = static_cast<uint32_t>(kLargestLetter * dpi);
    const auto joinSize = static_cast<uint32_t>(kJoinSize * dpi);
    const auto reach = static_cast<uint32_t>(std::ceil(kJoin * joinSize));
    std::vector<uint32_t> letters;
    // Specks of a pel or two wide, such as the ragged edges of lines, are
    // no part of a letter; the smallest full stop is larger.
    for (uint32_t i = 0; i < parts.size(); ++i)
        if (parts[i].size() <= largest && parts[i].x1 - parts[i].x0 >= 2 && parts[i].y1 - parts[i].y0 >= 2)
            letters.push_back(i);
    std::sort(letters.begin(), letters.end(), [&](uint32_t a, uint32_t b) { return parts[a].x0 < parts[b].x0; });
    std::vector<uint32_t> group(parts.size());
    std::iota(group.begin(), group.end(), 0u);
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const Part &a = parts[letters[i]];
        for (std::size_t j = i + 1; j < letters.size() && parts[letters[j]].x0 <= a.x1 + reach; ++j) {
            const Part &b = parts[letters[j]];
            const double join = kJoin * std::min(std::max(a.size(), b.size()), joinSize);
            if (Gap(a.x0, a.x1, b.x0, b.x1) <= join && Gap(a.y0, a.y1, b.y0, b.y1) <= join)
                Join(group, letters[i], letters[j]);
        }
    }

    // Each group's box; those with a letter-sized part become regions.
    const auto smallest = static_cast<uint32_t>(std::max(2.0, kSmallestLetter * dpi));
    std::vector<uint32_t> regionOf(parts.size(), UINT32_MAX);
    std::vector<TextRegion> regions;
    std::vector<bool> lettered;
    for (uint32_t i : letters) {
        const uint32_t root = Find(group, i);
        if (regionOf[root] == UINT32_MAX) {
            regionOf[root] = static_cast<uint32_t>(regions.size());
            TextRegion region;
            region.x0 = parts[i].x0;
            region.y0 = parts[i].y0;
            region.x1 = parts[i].x1;
            region.y1 = parts[i].y1;
            regions.push_back(region);
            lettered.push_back(false);
        }
        const uint32_t r = regionOf[root];
        regionOf[i] = r;
        TextRegion &region = regions[r];
        region.x0 = std::min(region.x0, parts[i].x0);
        region.y0 = std::min(region.y0, parts[i].y0);
        region.x1 = std::max(region.x1, parts[i].x1);
        region.y1 = std::max(region.y1, parts[i].y1);
        if (parts[i].size() >= smallest)
            lettered[r] = true;
        region.tallest = std::max(region.tallest, parts[i].y1 - parts[i].y0);
        region.widest = std::max(region.widest, parts[i].x1 - parts[i].x0);
    }
    std::vector<uint32_t> partsPerRegion(regions.size(), 0);
    for (uint32_t i : letters)
        if (parts[i].size() >= smallest)
            ++partsPerRegion[regionOf[i]];

    // The words of a line joined: side by side and level for text across,
    // one above the other and in line for text turned.
    const auto clearly = [&](std::size_t r, bool across) {
        const double w = regions[r].x1 - regions[r].x0, h = regions[r].y1 - regions[r].y0;
        return partsPerRegion[r] >= 3 && (across ? w >= kTelling * h : h >= kTelling * w);
    };
    const auto inLine = [&](std::size_t a, std::size_t b) {
        const TextRegion &p = regions[a], &q = regions[b];
        const double pw = p.x1 - p.x0, ph = p.y1 - p.y0, qw = q.x1 - q.x0, qh = q.y1 - q.y0;
        const double xOver = double(std::min(p.x1, q.x1)) - std::max(p.x0, q.x0);
        const double yOver = double(std::min(p.y1, q.y1)) - std::max(p.y0, q.y0);
        if (!clearly(a, false) && !clearly(b, false) && yOver >= 0.5 * std::min(ph, qh) &&
            std::max(ph, qh) <= kLineSizes * std::min(ph, qh) &&
            Gap(p.x0, p.x1, q.x0, q.x1) <= kWordGap * std::max(ph, qh))
            return true;
        return !clearly(a, true) && !clearly(b, true) && xOver >= 0.5 * std::min(pw, qw) &&
               std::max(pw, qw) <= kLineSizes * std::min(pw, qw) &&
               Gap(p.y0, p.y1, q.y0, q.y1) <= kWordGap * std::max(pw, qw);
    };
    std::vector<uint32_t> into(regions.size());
    std::iota(into.begin(), into.end(), 0u);
    std::vector<uint32_t> byLeft(regions.size());
    std::iota(byLeft.begin(), byLeft.end(), 0u);
    std::sort(byLeft.begin(), byLeft.end(), [&](uint32_t a, uint32_t b) { return regions[a].x0 < regions[b].x0; });
    const auto lineReach = static_cast<uint32_t>(kWordGap * kLargestLetter * dpi * 2);
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < byLeft.size(); ++i) {
            const uint32_t a = byLeft[i];
            if (into[a] != a)
                continue;
            for (std::size_t j = i + 1; j < byLeft.size() && regions[byLeft[j]].x0 <= regions[a].x1 + lineReach; ++j) {
                const uint32_t b = byLeft[j];
                if (into[b] != b || !lettered[a] || !lettered[b] || !inLine(a, b))
                    continue;
                into[b] = a;
                regions[a].x0 = std::min(regions[a].x0, regions[b].x0);
                regions[a].y0 = std::min(regions[a].y0, regions[b].y0);
                regions[a].x1 = std::max(regions[a].x1, regions[b].x1);
                regions[a].y1 = std::max(regions[a].y1, regions[b].y1);
                partsPerRegion[a] += partsPerRegion[b];
                regions[a].tallest = std::max(regions[a].tallest, regions[b].tallest);
                regions[a].widest = std::max(regions[a].widest, regions[b].widest);
                lettered[a] = lettered[a] || lettered[b];
                lettered[b] = false;
                joined = true;
            }
        }
    }
    for (uint32_t i : letters)
        regionOf[i] = Find(into, regionOf[i]);

    // Each region alone on white, its margin included; its own parts'
    // pels copied with the pels around them, which area averaging left
    // grey.
    const auto margin = static_cast<uint32_t>(std::max(8.0, kMargin * dpi));
    for (std::size_t r = 0; r < regions.size(); ++r) {
        TextRegion &region = regions[r];
        region.left = int64_t{region.x0} - margin;
        region.top = int64_t{region.y0} - margin;
        region.width = region.x1 - region.x0 + 2 * margin;
        region.length = region.y1 - region.y0 + 2 * margin;
        const double w = region.x1 - region.x0, h = region.y1 - region.y0;
        if (partsPerRegion[r] < 3 || (w < kTelling * h && h < kTelling * w))
            region.reading = RegionReading::Either;
        else
            region.reading = w > h ? RegionReading::Across : RegionReading::Upward;
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const uint32_t r = regionOf[partOf[i]];
        if (r == UINT32_MAX || !lettered[r])
            continue;
        TextRegion &region = regions[r];
        if (region.grey.empty())
            region.grey.assign(std::size_t{region.width} * region.length, 255);
        const Run &run = runs[i];
        const uint32_t x0 = run.x0 > 0 ? run.x0 - 1 : 0, x1 = std::min(width, run.x1 + 1);
        for (uint32_t y = run.y > 0 ? run.y - 1 : 0; y <= run.y + 1 && y < length; ++y) {
            const uint8_t *from = grey + std::size_t{y} * width;
            uint8_t *to = region.grey.data() + std::size_t(y - region.top) * region.width;
            for (uint32_t x = x0; x < x1; ++x)
                to[x - region.left] = from[x];
        }
    }
    std::vector<TextRegion> found;
    for (std::size_t r = 0; r < regions.size(); ++r)
        if (lettered[r])
            found.push_back(std::move(regions[r]));
    // Reading order: rows from the top, each the regions whose middle is
    // level with the first of it, from the left.
    std::sort(found.begin(), found.end(),
              [](const TextRegion &a, const TextRegion &b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; });
    for (std::size_t first = 0; first < found.size();) {
        std::size_t end = first + 1;
        while (end < found.size() && (found[end].y0 + found[end].y1) / 2 < found[first].y1)
            ++end;
        std::stable_sort(found.begin() + first, found.begin() + end,
                         [](const TextRegion &a, const TextRegion &b) { return a.x0 < b.x0; });
        first = end;
    }
    return found;
}

} // namespace raster
