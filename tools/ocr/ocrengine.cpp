// ReadWords through libtesseract: the sheet's text regions found first
// (textregions.h), each read alone in the way its shape tells, the regions
// shared among recognisers on as many threads as the process may spare.
#include "ocr.h"
#include "textregions.h"
#include "raster/threadbudget.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace raster {
namespace {

// Recognisers ready for use, by language: starting one reads its language
// data, so each is kept for the next reading, on whatever thread.
// At exit they are ended before the library's shared dictionaries, which
// are made at the first start and so are destroyed after what is
// registered then.
std::mutex poolLock;
std::multimap<std::string, std::unique_ptr<tesseract::TessBaseAPI>> pool;

void EndRecognisers()
{
    std::lock_guard<std::mutex> lock(poolLock);
    pool.clear();
}

struct Lease {
    std::string language;
    std::unique_ptr<tesseract::TessBaseAPI> api;
    ~Lease()
    {
        if (api) {
            std::lock_guard<std::mutex> lock(poolLock);
            pool.emplace(language, std::move(api));
        }
    }
};

bool Borrow(const std::string &language, Lease *lease, std::string *error)
{
    lease->language = language;
    {
        std::lock_guard<std::mutex> lock(poolLock);
        const auto found = pool.find(language);
        if (found != pool.end()) {
            lease->api = std::move(found->second);
            pool.erase(found);
            return true;
        }
    }
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Its diagnostics go nowhere: the tool says what failed.
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        *error = "cannot start the text recogniser for language '" + language +
                 "' (is its Tesseract language data installed?)";
        return false;
    }
    // Drawings are dark on light: reading each doubtful line again
    // inverted costs time and finds nothing.
    api->SetVariable("tessedit_do_invert", "0");
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(EndRecognisers); });
    lease->api = std::move(api);
    return true;
}

// Words Tesseract finds in width x length grey pels.
bool Recognise(tesseract::TessBaseAPI &api, tesseract::PageSegMode mode, const uint8_t *grey, uint32_t width,
               uint32_t length, double dpi, std::vector<OcrWord> *words, std::string *error)
{
    api.SetPageSegMode(mode);
    api.SetImage(grey, static_cast<int>(width), static_cast<int>(length), 1, static_cast<int>(width));
    api.SetSourceResolution(static_cast<int>(dpi + 0.5));
    if (api.Recognize(nullptr) != 0) {
        *error = "the text recogniser failed";
        api.Clear();
        return false;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int block = -1, line = -1;
    if (it) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_BLOCK))
                ++block;
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                ++line;
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            int l = 0, t = 0, r = 0, b = 0;
            if (text == nullptr || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b))
                continue;
            OcrWord word;
            word.text = text.get();
            word.text.erase(std::remove_if(word.text.begin(), word.text.end(),
                                           [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
                            word.text.end());
            if (word.text.empty() || r <= l || b <= t)
                continue;
            word.x0 = static_cast<uint32_t>(std::max(l, 0));
            word.y0 = static_cast<uint32_t>(std::max(t, 0));
            word.x1 = static_cast<uint32_t>(r);
            word.y1 = static_cast<uint32_t>(b);
            word.confidence = it->Confidence(tesseract::RIL_WORD);
            word.block = std::max(block, 0);
            word.line = std::max(line, 0);
            words->push_back(std::move(word));
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.Clear();
    return true;
}

// Recognisers reading at once over the whole process, one a core it may
// run on: a reading takes one, and more while they are free.
std::mutex permitLock;
std::condition_variable permitFree;
unsigned permitsTaken = 0;

unsigned Permits()
{
    return BudgetCores();
}

// Up to most permits, at least one: waits for the first.
unsigned TakePermits(unsigned most)
{
    std::unique_lock<std::mutex> lock(permitLock);
    permitFree.wait(lock, [] { return permitsTaken < Permits(); });
    const unsigned taken = std::max(1u, std::min(most, Permits() - permitsTaken));
    permitsTaken += taken;
    return taken;
}

void GivePermit()
{
    {
        std::lock_guard<std::mutex> lock(permitLock);
        --permitsTaken;
    }
    permitFree.notify_all();
}

// The region turned a quarter clockwise: text that read bottom to top now
// reads left to right.
std::vector<uint8_t> TurnedClockwise(const TextRegion &region)
{
    const uint32_t w = region.width, h = region.length;
    std::vector<uint8_t> turned(region.grey.size());
    // Turned pel (x', y') of the h x w image is the pel (y', h - 1 - x').
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = region.grey.data() + std::size_t{y} * w;
        const uint32_t tx = h - 1 - y;
        for (uint32_t x = 0; x < w; ++x)
            turned[std::size_t{x} * h + tx] = row[x];
    }
    return turned;
}

// Words below this confidence are more often strokes of the drawing read
// as letters than letters.
constexpr float kLeastConfidence = 40;

// A region at most this many times as high as its tallest letter is one
// line of text.
constexpr double kOneLine = 1.5;

// The pels of regions worth starting another recogniser for.
constexpr uint64_t kPelsPerRecogniser = 250000;

// One reading of one region, as it stands or turned.
struct Reading {
    const TextRegion *region = nullptr;
    bool upward = false;
    std::vector<OcrWord> words; // in the image's pels, the sure ones only
    double worth = 0;           // the letters read, weighed by confidence
};

bool Read(tesseract::TessBaseAPI &api, double dpi, uint32_t width, uint32_t length, Reading *reading,
          std::string *error)
{
    const TextRegion &region = *reading->region;
    if (region.grey.empty())
        return true;
    std::vector<OcrWord> words;
    // A region one letter high is one line: read as such, Tesseract skips
    // looking for its layout.
    const bool oneLine = reading->upward ? region.x1 - region.x0 <= kOneLine * region.widest
                                         : region.y1 - region.y0 <= kOneLine * region.tallest;
    const tesseract::PageSegMode mode = oneLine ? tesseract::PSM_SINGLE_LINE : tesseract::PSM_SINGLE_BLOCK;
    if (reading->upward) {
        const std::vector<uint8_t> turned = TurnedClockwise(region);
        if (!Recognise(api, mode, turned.data(), region.length, region.width, dpi, &words, error))
            return false;
    } else if (!Recognise(api, mode, region.grey.data(), region.width, region.length, dpi, &words, error))
        return false;
    const auto place = [](int64_t at, uint32_t most) {
        return static_cast<uint32_t>(std::clamp<int64_t>(at, 0, most));
    };
    for (OcrWord &word : words) {
        if (word.confidence < kLeastConfidence)
            continue;
        OcrWord placed = word;
        if (reading->upward) {
            // Turned (x', y') is the region's (y', h - 1 - x').
            placed.x0 = place(region.left + word.y0, width);
            placed.x1 = place(region.left + word.y1, width);
            placed.y0 = place(region.top + region.length - word.x1, length);
            placed.y1 = place(region.top + region.length - word.x0, length);
            placed.upward = true;
        } else {
            placed.x0 = place(region.left + word.x0, width);
            placed.x1 = place(region.left + word.x1, width);
            placed.y0 = place(region.top + word.y0, length);
            placed.y1 = place(region.top + word.y1, length);
        }
        if (placed.x1 <= placed.x0 || placed.y1 <= placed.y0)
            continue;
        reading->worth += word.text.size() * word.confidence;
        reading->words.push_back(std::move(placed));
    }
    return true;
}

} // namespace

bool ReadWords(const OcrImage &image, const std::string &language, std::vector<OcrWord> *words, std::string *error)
{
    words->clear();
    if (image.width == 0 || image.length == 0 || image.grey.size() != std::size_t{image.width} * image.length) {
        *error = "no image to read text from";
        return false;
    }
    const double dpi = image.dpi > 0 ? image.dpi : 300;
    const std::vector<TextRegion> regions = FindTextRegions(image.grey.data(), image.width, image.length, dpi);
    std::vector<Reading> readings;
    for (const TextRegion &region : regions) {
        if (region.reading != RegionReading::Upward)
            readings.push_back({&region, false, {}, 0});
        if (region.reading != RegionReading::Across)
            readings.push_back({&region, true, {}, 0});
    }
    // The largest first, so that the threads end together.
    std::vector<Reading *> queue;
    for (Reading &reading : readings)
        queue.push_back(&reading);
    std::stable_sort(queue.begin(), queue.end(), [](const Reading *a, const Reading *b) {
        return uint64_t{a->region->width} * a->region->length > uint64_t{b->region->width} * b->region->length;
    });

    // Starting a recogniser costs about what reading a quarter million
    // pels does: more recognisers than the regions keep busy make the
    // reading slower, not faster.
    uint64_t pels = 0;
    for (const Reading *reading : queue)
        pels += uint64_t{reading->region->width} * reading->region->length;
    const auto most = static_cast<unsigned>(
        std::clamp<uint64_t>(pels / kPelsPerRecogniser, 1, static_cast<uint64_t>(std::max(image.threads, 1))));
    const unsigned threads = TakePermits(most);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::string> errors(threads);
    // Each thread its own recogniser; the first is borrowed even for a
    // sheet without text, so that a language without its data fails.
    const auto work = [&](unsigned t) {
        try {
            Lease lease;
            if (!Borrow(language, &lease, &errors[t])) {
                failed = true;
            } else {
                for (std::size_t i; !failed && (i = next++) < queue.size();)
                    if (!Read(*lease.api, dpi, image.width, image.length, queue[i], &errors[t]))
                        failed = true;
            }
        } catch (const std::exception &e) {
            errors[t] = e.what();
            failed = true;
        }
        GivePermit();
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work, t);
        } catch (const std::system_error &) {
            for (unsigned u = t; u < threads; ++u)
                GivePermit(); // no thread to spare: fewer read
            break;
        }
    }
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
    if (failed) {
        for (const std::string &message : errors)
            if (!message.empty()) {
                *error = message;
                break;
            }
        if (error->empty())
            *error = "the text recogniser failed";
        return false;
    }

    // Where a region was read both ways, the reading worth more stays;
    // the words in the regions' order, blocks and lines numbered over the
    // sheet.
    int blocks = 0, lines = 0;
    for (std::size_t i = 0; i < readings.size();) {
        std::size_t best = i, end = i + 1;
        while (end < readings.size() && readings[end].region == readings[i].region) {
            if (readings[end].worth > readings[best].worth)
                best = end;
            ++end;
        }
        Reading &kept = readings[best];
        if (!kept.words.empty()) {
            int firstLine = kept.words.front().line, lastLine = firstLine;
            for (OcrWord &word : kept.words) {
                lastLine = std::max(lastLine, word.line);
                word.line = lines + (word.line - firstLine);
                word.block = blocks;
                words->push_back(std::move(word));
            }
            lines += lastLine - firstLine + 1;
            ++blocks;
        }
        i = end;
    }
    return true;
}

} // namespace raster
