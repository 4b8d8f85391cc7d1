// ReadWords through libtesseract: recognisers kept for reuse, the image
// read as it stands and turned a quarter clockwise.
#include "ocr.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>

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

// The image turned a quarter clockwise: text that read bottom to top now
// reads left to right.
std::vector<uint8_t> TurnedClockwise(const OcrImage &image)
{
    const uint32_t w = image.width, h = image.length;
    std::vector<uint8_t> turned(image.grey.size());
    // Turned pel (x', y') of the h x w image is the pel (y', h - 1 - x').
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t *row = image.grey.data() + std::size_t{y} * w;
        const uint32_t tx = h - 1 - y;
        for (uint32_t x = 0; x < w; ++x)
            turned[std::size_t{x} * h + tx] = row[x];
    }
    return turned;
}

uint64_t Overlap(const OcrWord &a, const OcrWord &b)
{
    const uint32_t x0 = std::max(a.x0, b.x0), x1 = std::min(a.x1, b.x1);
    const uint32_t y0 = std::max(a.y0, b.y0), y1 = std::min(a.y1, b.y1);
    return x0 < x1 && y0 < y1 ? uint64_t{x1 - x0} * (y1 - y0) : 0;
}

uint64_t Area(const OcrWord &w)
{
    return uint64_t{w.x1 - w.x0} * (w.y1 - w.y0);
}

// Words below this confidence are more often strokes of the drawing read
// as letters than letters.
constexpr float kLeastConfidence = 40;

} // namespace

bool ReadWords(const OcrImage &image, const std::string &language, std::vector<OcrWord> *words, std::string *error)
{
    words->clear();
    if (image.width == 0 || image.length == 0 || image.grey.size() != std::size_t{image.width} * image.length) {
        *error = "no image to read text from";
        return false;
    }
    std::vector<OcrWord> across, upward;
    // Text across is read with the page's layout (blocks, columns, lines);
    // the turned sheet holds mostly labels scattered over the drawing, which
    // Tesseract's sparse mode finds where the layout would pass them over.
    // The two readings run at once when the caller may use two threads.
    std::string turnedError;
    const auto readTurned = [&]() {
        Lease lease;
        if (!Borrow(language, &lease, &turnedError))
            return false;
        const std::vector<uint8_t> turned = TurnedClockwise(image);
        return Recognise(*lease.api, tesseract::PSM_SPARSE_TEXT, turned.data(), image.length, image.width, image.dpi,
                         &upward, &turnedError);
    };
    std::future<bool> turnedReading;
    if (image.threads > 1)
        turnedReading = std::async(std::launch::async, readTurned);
    bool acrossRead = false;
    {
        Lease lease;
        acrossRead = Borrow(language, &lease, error) && Recognise(*lease.api, tesseract::PSM_AUTO, image.grey.data(),
                                                                  image.width, image.length, image.dpi, &across, error);
    }
    const bool turnedRead = turnedReading.valid() ? turnedReading.get() : acrossRead && readTurned();
    if (!acrossRead)
        return false;
    if (!turnedRead) {
        *error = turnedError;
        return false;
    }
    int blocks = 0, lines = 0;
    for (const OcrWord &word : across) {
        blocks = std::max(blocks, word.block + 1);
        lines = std::max(lines, word.line + 1);
    }
    // The second reading's boxes back in the upright image: turned (x', y')
    // is upright (y', h - 1 - x').
    for (OcrWord &word : upward) {
        const OcrWord turnedBox = word;
        word.x0 = turnedBox.y0;
        word.x1 = turnedBox.y1;
        word.y0 = image.length - turnedBox.x1;
        word.y1 = image.length - turnedBox.x0;
        word.upward = true;
        word.block += blocks;
        word.line += lines;
    }
    // Where both readings found a word, the surer one stays.
    std::vector<bool> keepAcross(across.size(), true), keepUpward(upward.size(), true);
    for (std::size_t i = 0; i < across.size(); ++i)
        for (std::size_t j = 0; j < upward.size(); ++j)
            if (keepUpward[j] && Overlap(across[i], upward[j]) * 2 > std::min(Area(across[i]), Area(upward[j]))) {
                if (upward[j].confidence > across[i].confidence)
                    keepAcross[i] = false;
                else
                    keepUpward[j] = false;
            }
    for (std::size_t i = 0; i < across.size(); ++i)
        if (keepAcross[i] && across[i].confidence >= kLeastConfidence)
            words->push_back(std::move(across[i]));
    for (std::size_t j = 0; j < upward.size(); ++j)
        if (keepUpward[j] && upward[j].confidence >= kLeastConfidence)
            words->push_back(std::move(upward[j]));
    return true;
}

} // namespace raster
