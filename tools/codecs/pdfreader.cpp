// PDF pages in as sheets, through libqpdf.  A page qualifies when its
// content, walked operator by operator, paints exactly one image XObject
// and nothing else; the image's placement and the page's /Rotate then give
// the orientation and density, its coding how its rows are had.
#include "pdfreader.h"
#include "jbig2decode.h"
#include "pdfnames.h"
#include "pdfpagetree.h"
#include "files/readat.h"

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>

namespace raster {
namespace {

// Largest image side taken, and the most content stream bytes walked: a
// scanned page's content is a few dozen bytes, one with the invisible
// text of OCR some hundreds of kilobytes.
constexpr int64_t kMaxSide = int64_t{1} << 20;
constexpr std::size_t kMaxContentBytes = std::size_t{16} << 20;
// What the content may hold, counted in objects rather than bytes, since
// a small object costs libqpdf a few hundred bytes: no operator takes
// more than a few operands (only the first kMaxOperands are kept), no
// array or dictionary more than kMaxItems items, the whole no more than
// kMaxContentObjects objects.
constexpr std::size_t kMaxOperands = 32;
constexpr std::size_t kMaxItems = 4096;
constexpr std::size_t kMaxContentObjects = std::size_t{1} << 20;

// Collects decoded stream data up to a limit; past it decoding stops and
// the stream is marked too large, so that a small stream that decodes to
// gigabytes costs no memory (an image's rows past its last are ignored).
class CappedBuffer : public Pipeline {
public:
    explicit CappedBuffer(std::size_t limit) : Pipeline("capped", nullptr), limit_(limit) {}
    void write(unsigned char const *data, size_t len) override
    {
        const std::size_t room = limit_ - data_.size();
        data_.append(reinterpret_cast<const char *>(data), std::min(len, room));
        if (len > room) {
            overflow_ = true;
            throw std::runtime_error("stream data too large");
        }
    }
    void finish() override {}
    std::string &data() { return data_; }
    bool overflow() const { return overflow_; }

private:
    std::size_t limit_;
    std::string data_;
    bool overflow_ = false;
};

// Why content cannot be walked within bounds, or empty: an array or a
// dictionary of more than kMaxItems items, or nested deeper than a page's
// content ever is.  libqpdf builds each array whole before handing it
// over, so this is looked at in the bytes first.
std::string ContentShapeError(const std::string &bytes)
{
    constexpr std::size_t kMaxDepth = 64;
    std::vector<std::size_t> items; // per open array or dictionary
    auto delimiter = [](char c) { return std::strchr("()<>[]{}/%", c) != nullptr; };
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; };
    auto item = [&]() {
        if (!items.empty())
            ++items.back();
        return items.empty() || items.back() <= kMaxItems;
    };
    const std::string tooMany =
        "its content has an array or dictionary of more than " + std::to_string(kMaxItems) + " items";
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const char c = bytes[i];
        if (space(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && bytes[i] != '\r' && bytes[i] != '\n')
                ++i;
        } else if (c == '(') {
            if (!item())
                return tooMany;
            int depth = 0;
            for (; i < n; ++i) {
                if (bytes[i] == '\\')
                    ++i;
                else if (bytes[i] == '(')
                    ++depth;
                else if (bytes[i] == ')' && --depth == 0)
                    break;
            }
            ++i;
        } else if (c == '[' || (c == '<' && i + 1 < n && bytes[i + 1] == '<')) {
            if (!item())
                return tooMany;
            if (items.size() >= kMaxDepth)
                return "its content nests arrays or dictionaries more than " + std::to_string(kMaxDepth) + " deep";
            items.push_back(0);
            i += c == '[' ? 1 : 2;
        } else if (c == ']' || (c == '>' && i + 1 < n && bytes[i + 1] == '>')) {
            if (!items.empty())
                items.pop_back();
            i += c == ']' ? 1 : 2;
        } else if (c == '<') {
            if (!item())
                return tooMany;
            while (i < n && bytes[i] != '>')
                ++i;
            ++i;
        } else {
            // A name, number, keyword or stray delimiter.
            const std::size_t start = i++;
            while (i < n && !space(bytes[i]) && !delimiter(bytes[i]))
                ++i;
            if (!item())
                return tooMany;
            // An inline image's data is bytes, not content: skip to its EI.
            if (i - start == 2 && bytes.compare(start, 2, "ID") == 0) {
                const std::size_t end = bytes.find("EI", i);
                i = end == std::string::npos ? n : end + 2;
            }
        }
    }
    return {};
}

// Row-vector affine matrices as PDF writes them: [a b c d e f].
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};
// m applied first, then n (what "m cm" does to a CTM n).
Matrix Then(const Matrix &m, const Matrix &n)
{
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// What a page's content does, as far as telling a sheet goes.
class ContentWalk : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit ContentWalk(QPDFObjectHandle xobjects) : xobjects_(xobjects) {}

    void handleObject(QPDFObjectHandle object) override
    {
        if (++objects_ > kMaxContentObjects) {
            if (tooLong.empty())
                tooLong = "its content holds more than " + std::to_string(kMaxContentObjects) + " objects";
            return;
        }
        if (object.isInlineImage()) {
            Paints("an inline image");
            return;
        }
        if (!object.isOperator()) {
            // Operands past the most any operator takes are counted, not
            // held: no operator read here takes more than six.
            if (operands_.size() < kMaxOperands)
                operands_.push_back(object);
            else
                ++extraOperands_;
            return;
        }
        Operator(object.getOperatorValue());
        operands_.clear();
        extraOperands_ = 0;
    }
    void handleEOF() override {}

    std::string painted;    // what else the page paints, empty when nothing
    std::string tooLong;    // why the content was not walked to its end
    int images = 0;         // image XObjects drawn
    Matrix placement;       // the CTM the (first) image is drawn with
    QPDFObjectHandle image; // that image

private:
    struct State {
        Matrix ctm;
        int textMode = 0;
    };

    void Paints(const char *what)
    {
        if (painted.empty())
            painted = what;
    }

    void Operator(const std::string &op)
    {
        static const char *const kPaths[] = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"};
        static const char *const kTexts[] = {"Tj", "TJ", "'", "\""};
        if (op == "q") {
            if (stack_.size() < 256)
                stack_.push_back(state_);
        } else if (op == "Q") {
            if (!stack_.empty()) {
                state_ = stack_.back();
                stack_.pop_back();
            }
        } else if (op == "cm") {
            double v[6];
            if (operands_.size() != 6)
                return;
            for (int i = 0; i < 6; ++i) {
                if (!operands_[i].isNumber())
                    return;
                v[i] = operands_[i].getNumericValue();
            }
            state_.ctm = Then(Matrix{v[0], v[1], v[2], v[3], v[4], v[5]}, state_.ctm);
        } else if (op == "Tr") {
            if (operands_.size() == 1 && operands_[0].isInteger())
                state_.textMode = static_cast<int>(operands_[0].getIntValue());
        } else if (op == "Do") {
            if (operands_.size() != 1 || !operands_[0].isName())
                return;
            QPDFObjectHandle name = operands_[0];
            QPDFObjectHandle x =
                xobjects_.isDictionary() ? xobjects_.getKey(name.getName()) : QPDFObjectHandle::newNull();
            if (!x.isStream())
                return; // drawing nothing paints nothing
            QPDFObjectHandle subtype = x.getDict().getKey("/Subtype");
            if (subtype.isNameAndEquals("/Image")) {
                if (images++ == 0) {
                    placement = state_.ctm;
                    image = x;
                }
            } else if (subtype.isNameAndEquals("/Form")) {
                Paints("a form");
            }
        } else if (op == "sh") {
            Paints("a shading");
        } else if (op == "BI") {
            Paints("an inline image");
        } else if (std::find_if(std::begin(kPaths), std::end(kPaths), [&](const char *p) { return op == p; }) !=
                   std::end(kPaths)) {
            Paints("vector graphics");
        } else if (std::find_if(std::begin(kTexts), std::end(kTexts), [&](const char *p) { return op == p; }) !=
                   std::end(kTexts)) {
            // Invisible text (mode 3 or 7, as OCR leaves over a scan)
            // paints nothing.
            if (state_.textMode != 3 && state_.textMode != 7)
                Paints("text");
        }
    }

    QPDFObjectHandle xobjects_;
    std::vector<QPDFObjectHandle> operands_;
    std::size_t extraOperands_ = 0;
    std::size_t objects_ = 0;
    State state_;
    std::vector<State> stack_;
};

// The single filter an image's data passes through, and its parameters.
enum class Coding { None, Generic, Ccitt, Jbig2 };

// Where the image's columns and rows run on the display: the TIFF
// orientation of that pair, or none.
std::optional<Orientation> OrientationOf(char columns, char rows)
{
    static const struct {
        char columns, rows;
        Orientation orientation;
    } kTable[] = {{'R', 'D', Orientation::TopLeft},     {'L', 'D', Orientation::TopRight},
                  {'L', 'U', Orientation::BottomRight}, {'R', 'U', Orientation::BottomLeft},
                  {'D', 'R', Orientation::LeftTop},     {'D', 'L', Orientation::RightTop},
                  {'U', 'L', Orientation::RightBottom}, {'U', 'R', Orientation::LeftBottom}};
    for (const auto &entry : kTable)
        if (entry.columns == columns && entry.rows == rows)
            return entry.orientation;
    return std::nullopt;
}

// A page-space direction, turned clockwise by rotate degrees for display,
// as the display side it points to: R, L, D (down) or U.
char Direction(double x, double y, int rotate)
{
    for (int turn = 0; turn < rotate / 90; ++turn) {
        const double t = x;
        x = y;
        y = -t;
    }
    if (std::fabs(x) > std::fabs(y))
        return x > 0 ? 'R' : 'L';
    return y < 0 ? 'D' : 'U';
}

// How an image's samples become pels.  Plain: one bit per pel, black and
// white, the rows as the samples are (inverted or not).  Otherwise each
// pel's samples (one grey or palette index, or three of RGB) are looked
// up as greys (0 black .. 255 white) and a grey below the threshold is
// black; with no threshold only black and white are taken, and any other
// grey fails its row.
struct SampleMap {
    uint32_t width = 0;
    int bits = 1;       // per sample
    int components = 1; // samples per pel
    bool plain = true;
    bool invert = false;        // plain: a sample 0 is black
    std::vector<uint8_t> greys; // otherwise: the grey of each sample value (the high byte of 16 bits)
    int threshold = -1;
    std::string what; // what the image is, for the failure of a grey that is neither black nor white

    std::size_t rowBytes() const { return (std::size_t{width} * bits * components + 7) / 8; }

    bool Map(const uint8_t *samples, uint8_t *row, uint32_t y, std::string *error) const
    {
        const std::size_t n = RowBytes(width);
        if (plain) {
            for (std::size_t i = 0; i < n; ++i)
                row[i] = invert ? uint8_t(~samples[i]) : samples[i];
        } else {
            std::memset(row, 0, n);
            std::size_t sample = 0;
            for (uint32_t x = 0; x < width; ++x) {
                unsigned grey = 0;
                for (int c = 0; c < components; ++c, ++sample) {
                    unsigned v;
                    if (bits == 16)
                        v = samples[2 * sample];
                    else if (bits == 8)
                        v = samples[sample];
                    else
                        v = (samples[sample * bits / 8] >> (8 - bits - sample * bits % 8)) & ((1u << bits) - 1);
                    const unsigned g = greys[v];
                    grey += components == 1 ? g : (c == 0 ? 299 : c == 1 ? 587 : 114) * g;
                }
                if (components != 1)
                    grey /= 1000;
                if (threshold < 0 && grey != 0 && grey != 255) {
                    *error = "not a bilevel image: " + what + " and grey " + std::to_string(grey) + " at row " +
                             std::to_string(y + 1) + "; give a threshold to make it bilevel";
                    return false;
                }
                if (threshold < 0 ? grey == 0 : static_cast<int>(grey) < threshold)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
        if (width % 8 != 0)
            row[n - 1] &= uint8_t(0xff << (8 - width % 8));
        return true;
    }
};

// Rows held whole (decoded by libqpdf or libjbig2dec), served one by one.
class HeldRows : public RowSource {
public:
    HeldRows(const Info &info, std::string data, SampleMap map)
        : info_(info), data_(std::move(data)), map_(std::move(map))
    {
    }
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override
    {
        if (!error_.empty())
            return false;
        const std::size_t n = map_.rowBytes();
        if (rows_ >= info_.length) {
            error_ = "no rows past row " + std::to_string(info_.length);
            return false;
        }
        if (!map_.Map(reinterpret_cast<const uint8_t *>(data_.data()) + n * rows_, row, rows_, &error_))
            return false;
        ++rows_;
        return true;
    }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    Info info_;
    std::string data_;
    SampleMap map_;
    uint32_t rows_ = 0;
    std::string error_;
};

// A Flate image's rows inflated as they are read, the predictor undone row
// by row: memory is a row or two whatever the image claims, and only rows
// that come whole from the data are given (a predictor's partial last row
// is not padded into one).
class FlateRows : public RowSource {
public:
    FlateRows(const Info &info, std::string data, int predictor, SampleMap map)
        : info_(info), data_(std::move(data)), predictor_(predictor), map_(std::move(map)), rowBytes_(map_.rowBytes()),
          pelBytes_(std::max<std::size_t>(1, std::size_t(map_.bits) * map_.components / 8)),
          line_(rowBytes_ + (predictor >= 10 ? 1 : 0)), previous_(rowBytes_, 0)
    {
        stream_.next_in = reinterpret_cast<Bytef *>(data_.data());
        stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(data_.size(), UINT32_MAX));
        ready_ = inflateInit(&stream_) == Z_OK;
    }
    ~FlateRows() override
    {
        if (ready_)
            inflateEnd(&stream_);
    }
    const Info &info() const override { return info_; }
    bool ReadRow(uint8_t *row) override
    {
        if (!error_.empty())
            return false;
        if (rows_ >= info_.length)
            return Fail("no rows past row " + std::to_string(info_.length));
        if (!ready_)
            return Fail("the Flate decoder cannot start");
        stream_.next_out = line_.data();
        stream_.avail_out = static_cast<uInt>(line_.size());
        while (stream_.avail_out > 0) {
            if (ended_)
                return Fail("its image data ends at row " + std::to_string(rows_ + 1) + " of " +
                            std::to_string(info_.length));
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && stream_.avail_in == 0))
                ended_ = true;
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                return Fail("its Flate data is damaged at row " + std::to_string(rows_ + 1) + " of " +
                            std::to_string(info_.length));
        }
        const uint8_t *samples = line_.data();
        if (predictor_ >= 10) {
            if (!Unfilter(line_[0], line_.data() + 1))
                return Fail("row " + std::to_string(rows_ + 1) + " has PNG filter type " + std::to_string(line_[0]) +
                            ", which does not exist");
            samples = previous_.data();
        } else if (predictor_ == 2 && map_.bits == 1) {
            // TIFF's horizontal differencing of 1-bit samples: each the
            // sum, modulo 2, of itself and the pel before it.
            unsigned carry = 0;
            for (std::size_t i = 0; i < rowBytes_; ++i) {
                unsigned v = line_[i], out = 0;
                for (int bit = 7; bit >= 0; --bit) {
                    carry ^= (v >> bit) & 1;
                    out |= carry << bit;
                }
                line_[i] = uint8_t(out);
            }
        } else if (predictor_ == 2) { // 8-bit samples: each added to the one a pel before
            for (std::size_t i = pelBytes_; i < rowBytes_; ++i)
                line_[i] = uint8_t(line_[i] + line_[i - pelBytes_]);
        }
        std::string error;
        if (!map_.Map(samples, row, rows_, &error))
            return Fail(error);
        ++rows_;
        return true;
    }
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    bool Fail(std::string message)
    {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }
    // PNG's filters over pel groups of pelBytes_; the row lands in previous_.
    bool Unfilter(uint8_t type, const uint8_t *in)
    {
        if (type > 4)
            return false;
        uint8_t *up = previous_.data();
        for (std::size_t i = 0; i < rowBytes_; ++i) {
            const bool left = i >= pelBytes_;
            const int a = left ? up[i - pelBytes_] : 0;                       // already this row's
            const int b = up[i];                                              // still the row above
            const int c = left ? above_[(i - pelBytes_) % above_.size()] : 0; // above the left one
            int p = 0;
            switch (type) {
            case 1:
                p = a;
                break;
            case 2:
                p = b;
                break;
            case 3:
                p = (a + b) / 2;
                break;
            case 4: {
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
            }
            above_[i % above_.size()] = up[i];
            up[i] = uint8_t(in[i] + p);
        }
        return true;
    }

    Info info_;
    std::string data_;
    int predictor_;
    SampleMap map_;
    std::size_t rowBytes_;
    std::size_t pelBytes_;          // the bytes of a pel, at least one: PNG's and TIFF's step
    std::vector<uint8_t> line_;     // one row as inflated (with its filter type)
    std::vector<uint8_t> previous_; // the last row unfiltered
    std::vector<uint8_t> above_ = std::vector<uint8_t>(pelBytes_, 0); // the row above's last pelBytes_ bytes
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
    uint32_t rows_ = 0;
    std::string error_;
};

// Another source's rows with black and white exchanged.
class InvertedRows : public RowSource {
public:
    explicit InvertedRows(std::unique_ptr<RowSource> inner) : inner_(std::move(inner)) {}
    const Info &info() const override { return inner_->info(); }
    bool ReadRow(uint8_t *row) override
    {
        if (!inner_->ReadRow(row))
            return false;
        const uint32_t width = inner_->info().width;
        const std::size_t n = RowBytes(width);
        for (std::size_t i = 0; i < n; ++i)
            row[i] = uint8_t(~row[i]);
        if (width % 8 != 0)
            row[n - 1] &= uint8_t(0xff << (8 - width % 8));
        return true;
    }
    uint32_t rowsRead() const override { return inner_->rowsRead(); }
    const std::string &error() const override { return inner_->error(); }

private:
    std::unique_ptr<RowSource> inner_;
};

std::unique_ptr<RowSource> DecodeFax(const Info &info, const FaxParams &params, std::string bytes, std::string *error)
{
    auto held = std::make_shared<std::string>(std::move(bytes));
    auto pos = std::make_shared<std::size_t>(0);
    return OpenFaxDecoder(
        info, params,
        [held, pos](void *buffer, std::size_t count) -> int64_t {
            const std::size_t n = std::min(count, held->size() - *pos);
            if (n > 0)
                std::memcpy(buffer, held->data() + *pos, n);
            *pos += n;
            return static_cast<int64_t>(n);
        },
        error);
}

std::string Raw(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> buffer = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

} // namespace

// Everything about an accepted page that reading it needs.
struct PageImage {
    PdfPage page;
    QPDFObjectHandle stream;
    Coding coding = Coding::None;
    QPDFObjectHandle parms;       // of the single filter
    bool flateAlone = false;      // Flate the only filter: its rows are inflated as they are read
    int predictor = 1;            // that Flate's predictor (1 none, 2 TIFF, 10 and up PNG)
    bool samplesInverted = false; // sample 1 paints black (our polarity)
    SampleMap samples;            // how the decoded samples become pels (plain: 1 bit, black and white)
    bool g4Inverted = false;      // CCITT data whose coded black runs paint white
    FaxParams fax;                // how CCITT data is coded
};

struct PdfReader::State {
    std::vector<uint8_t> bytes; // the document, when it was given in memory
    QPDF pdf;
    bool allRead = false;                // pages holds every page, or pagesError why not
    std::vector<QPDFObjectHandle> pages; // as getAllPages gives them
    std::string pagesError;
    int foundNumber = 0; // the page last found by the tree's counts, when not all are read
    QPDFObjectHandle found;
    bool dropAnnotations = false;
    int threshold = -1;

    bool Analyze(int number, PageImage *out, std::string *error);
    // Reads the document's structure through process (which gives
    // libqpdf the source), and every page for PdfPageTree::Whole; false
    // with a message.
    bool Process(const std::function<void()> &process, PdfPageTree tree, std::string *error);
    // Every page, once; false with a message when the tree cannot be read.
    bool ReadAll(std::string *error);
    // Page number (from 1) into *page: by the tree's counts while they
    // can be vouched for, else from every page.  False with a message when
    // there is no such page or the tree cannot be read.
    bool Page(int number, QPDFObjectHandle *page, std::string *error);
};

namespace {

// The document as libqpdf reads it from the caller's descriptor: read
// where asked with pread, so that only what the pages looked at need is
// in memory and the descriptor's offset is never moved.  Its own copy of
// the descriptor keeps the file while the reader lives.  A block is kept
// for the many small reads of the tokenizer.
class FdInput : public InputSource {
public:
    // Null with a message when the descriptor cannot be copied.
    static std::shared_ptr<FdInput> Of(int fd, std::string *error)
    {
        const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            *error = std::string("cannot read the PDF: ") + std::strerror(errno);
            return nullptr;
        }
        return std::shared_ptr<FdInput>(new FdInput(own));
    }
    ~FdInput() override { ::close(fd_); }
    FdInput(const FdInput &) = delete;
    FdInput &operator=(const FdInput &) = delete;

    std::string const &getName() const override { return name_; }
    qpdf_offset_t tell() override { return pos_; }
    void rewind() override { pos_ = 0; }
    void unreadCh(char) override
    {
        if (pos_ > 0)
            --pos_;
    }
    void seek(qpdf_offset_t offset, int whence) override
    {
        qpdf_offset_t base = 0;
        if (whence == SEEK_CUR)
            base = pos_;
        else if (whence == SEEK_END)
            base = End();
        if ((offset > 0 && base > std::numeric_limits<qpdf_offset_t>::max() - offset) || base + offset < 0)
            throw std::runtime_error("the PDF points outside itself");
        pos_ = base + offset;
    }
    size_t read(char *buffer, size_t length) override
    {
        last_offset = pos_;
        std::size_t done = 0;
        while (done < length) {
            if (!InBlock()) {
                // Large reads (a stream's data) go straight to the caller.
                if (length - done >= kBlock) {
                    const std::size_t n = Pread(buffer + done, length - done, pos_);
                    done += n;
                    pos_ += static_cast<qpdf_offset_t>(n);
                    break;
                }
                if (!Load())
                    break;
            }
            const std::size_t from = static_cast<std::size_t>(pos_ - blockAt_);
            const std::size_t n = std::min(length - done, block_.size() - from);
            std::memcpy(buffer + done, block_.data() + from, n);
            done += n;
            pos_ += static_cast<qpdf_offset_t>(n);
        }
        return done;
    }
    // The offset of the next end of line, the source left past it and
    // any that follow it at once (or at the end, when there is none).
    qpdf_offset_t findAndSkipNextEOL() override
    {
        for (;;) {
            if (!InBlock() && !Load())
                return pos_;
            const char *from = block_.data() + (pos_ - blockAt_), *end = block_.data() + block_.size();
            const char *eol = std::find_if(from, end, [](char c) { return c == '\r' || c == '\n'; });
            pos_ += eol - from;
            if (eol != end)
                break;
        }
        const qpdf_offset_t eol = pos_;
        char c = 0;
        while (read(&c, 1) == 1)
            if (c != '\r' && c != '\n') {
                unreadCh(c);
                break;
            }
        return eol;
    }

private:
    static constexpr std::size_t kBlock = std::size_t{64} << 10;

    explicit FdInput(int fd) : fd_(fd) {}
    bool InBlock() const { return pos_ >= blockAt_ && pos_ < blockAt_ + static_cast<qpdf_offset_t>(block_.size()); }
    // The block from the current position; false at the end of the file.
    bool Load()
    {
        block_.resize(kBlock);
        block_.resize(Pread(block_.data(), kBlock, pos_));
        blockAt_ = pos_;
        return !block_.empty();
    }
    qpdf_offset_t End()
    {
        struct stat st;
        if (fstat(fd_, &st) != 0)
            throw std::runtime_error(std::string("cannot examine the PDF: ") + std::strerror(errno));
        return static_cast<qpdf_offset_t>(st.st_size);
    }
    // Up to count bytes at offset; fewer only at the end of the file.
    std::size_t Pread(char *buffer, std::size_t count, qpdf_offset_t offset)
    {
        bool failed = false;
        const std::size_t done = files::ReadAt(fd_, buffer, count, static_cast<uint64_t>(offset), &failed);
        if (failed)
            throw std::runtime_error(std::string("cannot read the PDF: ") + std::strerror(errno));
        return done;
    }

    int fd_;
    std::string name_ = "PDF";
    qpdf_offset_t pos_ = 0;
    std::vector<char> block_;
    qpdf_offset_t blockAt_ = 0;
};

} // namespace

bool PdfReader::State::Process(const std::function<void()> &process, PdfPageTree tree, std::string *error)
{
    try {
        pdf.setSuppressWarnings(true);
        process();
    } catch (const std::exception &e) {
        *error = std::string("not a readable PDF: ") + e.what();
        return false;
    }
    return tree == PdfPageTree::AsNeeded || ReadAll(error);
}

bool PdfReader::State::ReadAll(std::string *error)
{
    if (!allRead) {
        allRead = true;
        try {
            pages = pdf.getAllPages();
        } catch (const std::exception &e) {
            pages.clear();
            pagesError = std::string("not a readable PDF: ") + e.what();
        }
    }
    if (!pagesError.empty()) {
        *error = pagesError;
        return false;
    }
    return true;
}

bool PdfReader::State::Page(int number, QPDFObjectHandle *page, std::string *error)
{
    if (!allRead && number >= 1) {
        if (number == foundNumber) {
            *page = found;
            return true;
        }
        PageLookup lookup = PageLookup::Irregular;
        try {
            lookup = FindPage(pdf, number - 1, &found);
        } catch (const std::exception &) {
            // What getAllPages makes of it is the answer.
        }
        if (lookup == PageLookup::Found) {
            foundNumber = number;
            *page = found;
            return true;
        }
        foundNumber = 0;
    }
    if (!ReadAll(error))
        return false;
    if (number < 1 || static_cast<std::size_t>(number) > pages.size()) {
        *error =
            "there is no page " + std::to_string(number) + " (the document has " + std::to_string(pages.size()) + ")";
        return false;
    }
    *page = pages[number - 1];
    return true;
}

PdfReader::PdfReader() : state_(std::make_unique<State>()) {}
PdfReader::~PdfReader() = default;

std::unique_ptr<PdfReader> PdfReader::Open(int fd, std::string *error, PdfPageTree tree)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = std::string("cannot examine the PDF: ") + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the PDF is not a regular file";
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        *error = "the PDF is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return nullptr;
    }
    std::shared_ptr<FdInput> input = FdInput::Of(fd, error);
    if (input == nullptr)
        return nullptr;
    std::unique_ptr<PdfReader> reader(new PdfReader());
    State &s = *reader->state_;
    if (!s.Process([&] { s.pdf.processInputSource(input); }, tree, error))
        return nullptr;
    return reader;
}

std::unique_ptr<PdfReader> PdfReader::OpenMemory(std::vector<uint8_t> bytes, std::string *error, PdfPageTree tree)
{
    if (bytes.size() > kMaxFileBytes) {
        *error = "the PDF is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB";
        return nullptr;
    }
    std::unique_ptr<PdfReader> reader(new PdfReader());
    State &s = *reader->state_;
    s.bytes = std::move(bytes);
    const auto *data = reinterpret_cast<const char *>(s.bytes.data());
    if (!s.Process([&] { s.pdf.processMemoryFile("PDF", data, s.bytes.size()); }, tree, error))
        return nullptr;
    return reader;
}

int PdfReader::pages() const
{
    std::string error;
    return state_->ReadAll(&error) ? static_cast<int>(state_->pages.size()) : 0;
}

bool PdfReader::HasPage(int page, bool *has, std::string *error)
{
    QPDFObjectHandle found;
    std::string why;
    *has = state_->Page(page, &found, &why);
    if (!*has && !state_->pagesError.empty()) {
        *error = state_->pagesError;
        return false;
    }
    return true;
}

void PdfReader::SetDropAnnotations(bool drop)
{
    state_->dropAnnotations = drop;
}

void PdfReader::SetThreshold(int threshold)
{
    state_->threshold = threshold;
}

namespace {

// The page's annotations that show: each one's subtype, once, in order.
// Links and pop-ups (the note of another annotation, shown only while
// open) show nothing of their own; Hidden (2) and NoView (32) show nothing.
std::string VisibleAnnotations(QPDFObjectHandle page)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return {};
    std::vector<std::string> names;
    int count = 0;
    for (int i = 0; i < annots.getArrayNItems() && i < 100000; ++i) {
        QPDFObjectHandle a = annots.getArrayItem(i);
        if (!a.isDictionary())
            continue;
        QPDFObjectHandle subtype = a.getKey("/Subtype"), flags = a.getKey("/F");
        const std::string name = subtype.isName() ? subtype.getName().substr(1) : "unnamed";
        if (name == "Link" || (name == "Popup" && !(a.getKey("/Open").isBool() && a.getKey("/Open").getBoolValue())))
            continue;
        if (flags.isInteger() && (flags.getIntValue() & (2 | 32)) != 0)
            continue;
        ++count;
        if (std::find(names.begin(), names.end(), name) == names.end() && names.size() < 8)
            names.push_back(name);
    }
    if (count == 0)
        return {};
    std::string list;
    for (const std::string &n : names)
        list += (list.empty() ? "" : ", ") + n;
    return std::to_string(count) + (count == 1 ? " annotation (" : " annotations (") + list + ")";
}

// Samples per pel of a colour space that is grey (1) or RGB (3); 0 for
// any other.
int ComponentsOf(QPDFObjectHandle space)
{
    QPDFObjectHandle family = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
    if (family.isNameAndEquals("/DeviceGray") || family.isNameAndEquals("/CalGray") || family.isNameAndEquals("/G"))
        return 1;
    if (family.isNameAndEquals("/DeviceRGB") || family.isNameAndEquals("/CalRGB") || family.isNameAndEquals("/RGB"))
        return 3;
    if (family.isNameAndEquals("/ICCBased") && space.getArrayNItems() > 1) {
        QPDFObjectHandle profile = space.getArrayItem(1);
        QPDFObjectHandle n = profile.isStream() ? profile.getDict().getKey("/N") : QPDFObjectHandle();
        if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3))
            return static_cast<int>(n.getIntValue());
    }
    return 0;
}

// How an image's samples become pels (SampleMap): its bits, colour space
// (grey, RGB, or a palette of either) and /Decode.  One bit of black and
// white, in either order and whether grey or a palette, is plain; other
// grey and palettes are read at the threshold or, without one, as long as
// they hold only black and white; colour needs a threshold.
bool Samples(QPDFObjectHandle dict, int threshold, bool decodeInverted, SampleMap *map, std::string *error)
{
    QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
    const long long bits = bpc.isInteger() ? bpc.getIntValue() : 0;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        *error =
            "its image has " + (bpc.isInteger() ? std::to_string(bits) : std::string("no")) + " bits per component";
        return false;
    }
    map->bits = static_cast<int>(bits);
    const unsigned values = bits == 16 ? 256 : 1u << bits, top = values - 1;
    std::vector<uint8_t> greys(values);
    QPDFObjectHandle space = dict.getKey("/ColorSpace");
    QPDFObjectHandle family = space.isArray() && space.getArrayNItems() > 0 ? space.getArrayItem(0) : space;
    if (family.isNameAndEquals("/Indexed") || family.isNameAndEquals("/I")) {
        const int base = space.getArrayNItems() == 4 ? ComponentsOf(space.getArrayItem(1)) : 0;
        QPDFObjectHandle hival = space.getArrayNItems() == 4 ? space.getArrayItem(2) : QPDFObjectHandle();
        if (base == 0 || !hival.isInteger() || hival.getIntValue() < 0 || hival.getIntValue() > 255) {
            *error = "its image's palette is not one of grey or RGB";
            return false;
        }
        const unsigned last = static_cast<unsigned>(hival.getIntValue());
        QPDFObjectHandle lookup = space.getArrayItem(3);
        std::string table;
        if (lookup.isString()) {
            table = lookup.getStringValue();
        } else if (lookup.isStream()) {
            CappedBuffer capped(3 * 256);
            try {
                lookup.pipeStreamData(&capped, 0, qpdf_dl_generalized, true);
            } catch (const std::exception &) {
            }
            table = capped.data();
        }
        if (table.size() < std::size_t{last + 1} * base) {
            *error = "its image's palette is shorter than its " + std::to_string(last + 1) + " colours";
            return false;
        }
        for (unsigned v = 0; v < values; ++v) {
            const unsigned index = std::min(decodeInverted ? top - v : v, last);
            const auto *entry = reinterpret_cast<const uint8_t *>(table.data()) + std::size_t{index} * base;
            greys[v] = base == 1 ? entry[0] : uint8_t((299u * entry[0] + 587u * entry[1] + 114u * entry[2]) / 1000);
        }
        map->components = 1;
        map->what = "an image of a palette of " + std::to_string(last + 1) + " colours";
    } else {
        map->components = ComponentsOf(space);
        if (map->components == 0) {
            *error = "its image is not grey";
            return false;
        }
        for (unsigned v = 0; v < values; ++v) {
            const unsigned g = v * 255 / top;
            greys[v] = uint8_t(decodeInverted ? 255 - g : g);
        }
        map->what =
            map->components == 1 ? "a grey image of " + std::to_string(bits) + " bits per sample" : "a colour image";
    }
    if (bits == 1 && map->components == 1 && greys[0] + greys[1] == 255 && (greys[0] == 0 || greys[0] == 255)) {
        map->plain = true;
        map->invert = greys[0] == 0; // a sample 0 is black: rows want 1
        return true;
    }
    // Without a threshold, colour and palettes of anything but black and
    // white are refused now; grey may still hold only black and white.
    const bool blackAndWhite = std::all_of(greys.begin(), greys.end(), [](uint8_t g) { return g == 0 || g == 255; });
    if (threshold < 0 &&
        (map->components == 3 || (map->what.rfind("an image of a palette", 0) == 0 && !blackAndWhite))) {
        *error = "its image is " + map->what + ", not black and white; give a threshold to make it bilevel";
        return false;
    }
    map->plain = false;
    map->greys = std::move(greys);
    map->threshold = threshold;
    return true;
}

} // namespace

bool PdfReader::State::Analyze(int number, PageImage *out, std::string *error)
{
    const std::string which = "page " + std::to_string(number);
    QPDFObjectHandle pageObject;
    if (!Page(number, &pageObject, error))
        return false;
    const std::string notSheet = which + " is not a single bilevel image: ";
    try {
        QPDFPageObjectHelper page(pageObject);

        // The content, bounded before it is walked.
        QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
        std::vector<QPDFObjectHandle> streams =
            contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
        std::size_t contentBytes = 0;
        for (QPDFObjectHandle &stream : streams) {
            if (!stream.isStream())
                continue;
            CappedBuffer capped(kMaxContentBytes - contentBytes);
            try {
                stream.pipeStreamData(&capped, 0, qpdf_dl_generalized, true);
            } catch (const std::exception &) {
                if (!capped.overflow())
                    throw;
            }
            if (capped.overflow()) {
                *error = which + ": its content is larger than " + std::to_string(kMaxContentBytes >> 20) + " MiB";
                return false;
            }
            contentBytes += capped.data().size();
            const std::string shape = ContentShapeError(capped.data());
            if (!shape.empty()) {
                *error = which + ": " + shape;
                return false;
            }
        }
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        ContentWalk walk(resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull());
        page.parseContents(&walk);
        if (!walk.tooLong.empty()) {
            *error = which + ": " + walk.tooLong;
            return false;
        }
        if (!walk.painted.empty()) {
            *error = notSheet + "it paints " + walk.painted;
            return false;
        }
        if (walk.images != 1) {
            *error = notSheet + (walk.images == 0 ? std::string("it draws no image")
                                                  : "it draws " + std::to_string(walk.images) + " images");
            return false;
        }
        // Redlines and stamps on a drawing are part of what it shows.
        const std::string annotations = VisibleAnnotations(page.getObjectHandle());
        if (!annotations.empty() && !dropAnnotations) {
            *error = notSheet + "it has " + annotations + "; --drop-annotations converts the image alone";
            return false;
        }
        out->page.droppedAnnotations = annotations;

        // The image: bilevel, coded in a way that is read (a JPEG is
        // no bilevel image, whatever it claims), one bit per pel.
        QPDFObjectHandle dict = walk.image.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        std::vector<QPDFObjectHandle> filters =
            filter.isArray() ? filter.getArrayAsVector()
                             : (filter.isNull() ? std::vector<QPDFObjectHandle>{} : std::vector{filter});
        QPDFObjectHandle allParms = dict.getKey("/DecodeParms");
        auto parmsOf = [&](std::size_t i) {
            if (allParms.isArray())
                return static_cast<int>(i) < allParms.getArrayNItems() ? allParms.getArrayItem(static_cast<int>(i))
                                                                       : QPDFObjectHandle::newNull();
            return i == 0 ? allParms : QPDFObjectHandle::newNull();
        };
        QPDFObjectHandle parms = parmsOf(0);
        out->coding = Coding::None;
        out->page.coding = "uncompressed";
        std::string predictorError;           // told once the image is known to be bilevel
        std::function<void()> predictorCheck; // made once the samples are known
        for (std::size_t i = 0; i < filters.size(); ++i) {
            if (!filters[i].isName()) {
                *error = which + ": its image's filter is not a name";
                return false;
            }
            const std::string name = filters[i].getName();
            const bool last = i + 1 == filters.size();
            if (name == "/DCTDecode" || name == "/JPXDecode") {
                *error = notSheet + "its image is " + (name == "/DCTDecode" ? "JPEG" : "JPEG 2000");
                return false;
            }
            if (name == "/CCITTFaxDecode" || name == "/JBIG2Decode") {
                if (filters.size() != 1) {
                    *error =
                        which + ": its " + name.substr(1) + " image passes through other filters, which is not read";
                    return false;
                }
                out->coding = name == "/JBIG2Decode" ? Coding::Jbig2 : Coding::Ccitt;
                out->page.coding = name == "/JBIG2Decode" ? "JBIG2" : "Group 4";
            } else if (name == "/FlateDecode" || name == "/LZWDecode" || name == "/RunLengthDecode" ||
                       name == "/ASCII85Decode" || name == "/ASCIIHexDecode") {
                out->coding = Coding::Generic;
                if (last)
                    out->page.coding = name.substr(1, name.size() - 7); // "Flate", "LZW", ...
                if (name == "/FlateDecode" || name == "/LZWDecode") {
                    // A predictor works on rows of its own /Columns,
                    // /Colors and /BitsPerComponent: unless they are the
                    // image's, the rows it gives are not the image's.
                    QPDFObjectHandle own = parmsOf(i);
                    QPDFObjectHandle none;
                    auto param = [&](const char *key, long long fallback) {
                        QPDFObjectHandle v = own.isDictionary() ? own.getKey(key) : none;
                        return v.isInteger() ? v.getIntValue() : fallback;
                    };
                    const long long predictor = param("/Predictor", 1);
                    if (predictor > 1) {
                        predictorCheck = [&, predictor, name, columns = param("/Columns", 1),
                                          colors = param("/Colors", 1), bits = param("/BitsPerComponent", 8)]() {
                            QPDFObjectHandle w = dict.getKey("/Width");
                            const int want = out->samples.bits, wantColors = out->samples.components;
                            if (predictor != 2 && (predictor < 10 || predictor > 15)) {
                                predictorError = which + ": its image's " + name.substr(1, name.size() - 7) +
                                                 " predictor " + std::to_string(predictor) + " is not one PDF defines";
                            } else if (!w.isInteger() || columns != w.getIntValue() || colors != wantColors ||
                                       bits != want) {
                                predictorError = which + ": its image's " + name.substr(1, name.size() - 7) +
                                                 " predictor does not fit the image (/Columns " +
                                                 std::to_string(columns) + " /Colors " + std::to_string(colors) +
                                                 " /BitsPerComponent " + std::to_string(bits) + " for an image " +
                                                 (w.isInteger() ? std::to_string(w.getIntValue()) : std::string("?")) +
                                                 " pels wide of " + std::to_string(wantColors) +
                                                 (wantColors == 1 ? " sample of " : " samples of ") +
                                                 std::to_string(want) + (want == 1 ? " bit" : " bits") + ")";
                            } else if (predictor == 2 && want != 1 && want != 8) {
                                predictorError = which + ": its image's TIFF predictor over " + std::to_string(want) +
                                                 "-bit samples is not read";
                            }
                        };
                    }
                    if (filters.size() == 1 && name == "/FlateDecode") {
                        out->flateAlone = true;
                        out->predictor = static_cast<int>(predictor);
                    }
                }
            } else {
                *error = which + ": its image's filter " + name.substr(1) + " is not read";
                return false;
            }
        }
        const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
        QPDFObjectHandle decode = dict.getKey("/Decode");
        if (decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
            decode.getArrayItem(1).isNumber())
            out->samplesInverted = decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
        SampleMap &map = out->samples;
        map.invert = !out->samplesInverted; // a stencil mask paints its 0 samples unless /Decode inverts
        if (!mask && !Samples(dict, threshold, out->samplesInverted, &map, error)) {
            *error = notSheet + *error;
            return false;
        }
        if (!map.plain && (out->coding == Coding::Ccitt || out->coding == Coding::Jbig2)) {
            *error = notSheet + "its " + out->page.coding + " image is not black and white";
            return false;
        }
        if (dict.hasKey("/SMask") || dict.hasKey("/Mask")) {
            *error = notSheet + "its image has a mask";
            return false;
        }
        if (predictorCheck)
            predictorCheck();
        if (!predictorError.empty()) {
            *error = predictorError;
            return false;
        }

        QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
        if (!w.isInteger() || !h.isInteger() || w.getIntValue() < 1 || h.getIntValue() < 1 ||
            w.getIntValue() > kMaxSide || h.getIntValue() > kMaxSide) {
            *error = which + ": its image's size is missing or out of range";
            return false;
        }
        PdfPage &info = out->page;
        info.meta.width = static_cast<uint32_t>(w.getIntValue());
        info.meta.length = static_cast<uint32_t>(h.getIntValue());

        if (out->coding == Coding::Ccitt) {
            QPDFObjectHandle none;
            auto param = [&](const char *key) { return parms.isDictionary() ? parms.getKey(key) : none; };
            QPDFObjectHandle k = param("/K"), columns = param("/Columns"), rows = param("/Rows");
            QPDFObjectHandle blackIs1 = param("/BlackIs1"), aligned = param("/EncodedByteAlign");
            QPDFObjectHandle endOfLine = param("/EndOfLine");
            FaxParams &fax = out->fax;
            fax.k = k.isInteger() ? static_cast<int>(std::clamp<long long>(k.getIntValue(), -1, 1)) : 0;
            fax.byteAligned = aligned.isBool() && aligned.getBoolValue();
            fax.endOfLine = endOfLine.isBool() && endOfLine.getBoolValue();
            if (fax.k < 0 && fax.byteAligned) {
                *error = which + ": its image is byte-aligned Group 4, which is not read";
                return false;
            }
            const int64_t cols = columns.isInteger() ? columns.getIntValue() : 1728;
            if (cols != info.meta.width ||
                (rows.isInteger() && rows.getIntValue() != 0 && rows.getIntValue() != info.meta.length)) {
                *error = which + ": its " + (fax.k < 0 ? "Group 4" : "Group 3") + " data is not the image's size";
                return false;
            }
            // The filter gives coded black as 1 when BlackIs1, and a sample
            // paints black when it is 1 with an inverting /Decode, else 0.
            const bool codedBlackIsOne = blackIs1.isBool() && blackIs1.getBoolValue();
            out->g4Inverted = codedBlackIsOne != out->samplesInverted;
            info.coding = fax.k < 0 ? "Group 4" : fax.k == 0 ? "Group 3 1-D" : "Group 3 2-D";
            info.g4Untouched = fax.k < 0 && !out->g4Inverted;
            if (out->g4Inverted)
                info.coding += " of inverted polarity";
        }
        out->stream = walk.image;
        out->parms = parms;

        // Placement: the image's unit square on the page, then /Rotate.
        const Matrix &m = walk.placement;
        const double eps = 1e-9 * std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
        const bool straight = std::fabs(m.b) <= eps && std::fabs(m.c) <= eps;
        const bool transposed = std::fabs(m.a) <= eps && std::fabs(m.d) <= eps;
        if (!(straight || transposed) || !(eps > 0)) {
            *error = notSheet + "its image is drawn askew";
            return false;
        }
        QPDFObjectHandle rotateObject = page.getAttribute("/Rotate", false);
        int64_t rotate = rotateObject.isInteger() ? rotateObject.getIntValue() % 360 : 0;
        if (rotate < 0)
            rotate += 360;
        if (rotate % 90 != 0) {
            *error = which + ": its /Rotate is not a multiple of 90 degrees";
            return false;
        }
        // Columns run along (a, b); rows downward, against (c, d).
        const std::optional<Orientation> orientation = OrientationOf(Direction(m.a, m.b, static_cast<int>(rotate)),
                                                                     Direction(-m.c, -m.d, static_cast<int>(rotate)));
        QPDFObjectHandle unit = page.getAttribute("/UserUnit", false);
        const double userUnit = unit.isNumber() && unit.getNumericValue() > 0 ? unit.getNumericValue() : 1.0;
        const double across = std::hypot(m.a, m.b) * userUnit, down = std::hypot(m.c, m.d) * userUnit;
        info.meta.dpiX = info.meta.width * 72.0 / across;
        info.meta.dpiY = info.meta.length * 72.0 / down;
        if (!orientation || !std::isfinite(info.meta.dpiX) || !std::isfinite(info.meta.dpiY)) {
            *error = notSheet + "its image is drawn askew";
            return false;
        }
        info.meta.orientation = *orientation;
    } catch (const std::exception &e) {
        *error = which + ": " + e.what();
        return false;
    }
    return true;
}

bool PdfReader::Probe(int page, PdfPage *out, std::string *error)
{
    PageImage image;
    if (!state_->Analyze(page, &image, error))
        return false;
    *out = image.page;
    out->meta.records = Records(page);
    return true;
}

bool PdfReader::ReadG4(int page, std::vector<uint8_t> *g4, std::string *error)
{
    PageImage image;
    if (!state_->Analyze(page, &image, error))
        return false;
    if (!image.page.g4Untouched) {
        *error = "page " + std::to_string(page) + ": its image is " + image.page.coding + ", not Group 4 as it stands";
        return false;
    }
    try {
        std::string raw = Raw(image.stream);
        g4->assign(raw.begin(), raw.end());
    } catch (const std::exception &e) {
        *error = "page " + std::to_string(page) + ": " + e.what();
        return false;
    }
    return true;
}

std::unique_ptr<RowSource> PdfReader::OpenRows(int page, std::string *error)
{
    PageImage image;
    if (!state_->Analyze(page, &image, error))
        return nullptr;
    const std::string which = "page " + std::to_string(page) + ": ";
    Info info = InfoOf(image.page.meta);
    try {
        if (image.coding == Coding::Ccitt) {
            std::unique_ptr<RowSource> rows = DecodeFax(info, image.fax, Raw(image.stream), error);
            if (rows == nullptr) {
                *error = which + *error;
                return nullptr;
            }
            if (image.g4Inverted)
                return std::make_unique<InvertedRows>(std::move(rows));
            return rows;
        }
        SampleMap map = image.samples;
        map.width = info.width;
        const std::size_t bytes = map.rowBytes() * info.length;
        if (bytes > kMaxDecodedBytes) {
            *error = which + "its image is larger than " + std::to_string(kMaxDecodedBytes >> 20) + " MiB decoded";
            return nullptr;
        }
        if (image.coding == Coding::Jbig2) {
            // A JBIG2 page is decoded whole, and held three times while it
            // is (the decoder's page, a region, our rows): a page over
            // kMaxJbig2Bytes would let a few bytes take gigabytes.
            if (bytes > kMaxJbig2Bytes) {
                *error =
                    which + "its JBIG2 image is larger than " + std::to_string(kMaxJbig2Bytes >> 20) + " MiB decoded";
                return nullptr;
            }
            std::string globals;
            QPDFObjectHandle g =
                image.parms.isDictionary() ? image.parms.getKey("/JBIG2Globals") : QPDFObjectHandle::newNull();
            if (g.isStream()) {
                CappedBuffer capped(kMaxJbig2Globals);
                bool read = false;
                try {
                    read = g.pipeStreamData(&capped, 0, qpdf_dl_generalized, true);
                } catch (const std::exception &) {
                    if (!capped.overflow())
                        throw;
                }
                if (capped.overflow()) {
                    *error =
                        which + "its JBIG2 globals are larger than " + std::to_string(kMaxJbig2Globals >> 20) + " MiB";
                    return nullptr;
                }
                if (!read) {
                    *error = which + "its JBIG2 globals cannot be read";
                    return nullptr;
                }
                globals = std::move(capped.data());
            }
            std::string rows;
            // The page, one region as large, and the decoder's own state.
            const std::size_t budget = 2 * bytes + (std::size_t{16} << 20);
            if (!DecodeJbig2(Raw(image.stream), globals, info.width, info.length, budget, &rows, error)) {
                *error = which + *error;
                return nullptr;
            }
            // The filter gives JBIG2's black (1) as 0, like any sample
            // that paints black: rows are JBIG2's bits unless /Decode
            // inverts.
            map.invert = !map.invert;
            return std::make_unique<HeldRows>(info, std::move(rows), map);
        }
        if (image.flateAlone)
            return std::make_unique<FlateRows>(info, Raw(image.stream), image.predictor, map);
        CappedBuffer capped(bytes);
        bool decoded = false;
        try {
            decoded = image.stream.pipeStreamData(&capped, 0, qpdf_dl_all, true);
        } catch (const std::exception &) {
            if (!capped.overflow())
                throw;
        }
        if (!decoded && !capped.overflow()) {
            *error = which + "its " + image.page.coding + " image data cannot be decoded";
            return nullptr;
        }
        if (capped.data().size() < bytes) {
            *error = which + "its image data ends at row " + std::to_string(capped.data().size() / map.rowBytes() + 1) +
                     " of " + std::to_string(info.length);
            return nullptr;
        }
        return std::make_unique<HeldRows>(info, std::move(capped.data()), map);
    } catch (const std::exception &e) {
        *error = which + e.what();
        return nullptr;
    }
}

TextRecords PdfReader::Records(int page)
{
    TextRecords records;
    try {
        QPDFObjectHandle pageObject;
        std::string error;
        if (state_->Page(page, &pageObject, &error)) {
            QPDFObjectHandle own = pageObject.getKey(kPdfPageRecords);
            if (own.isDictionary()) {
                for (auto [key, value] : own.ditems())
                    if (value.isString() && key.size() > 1)
                        records.emplace_back(key.substr(1), value.getUTF8Value());
                if (!records.empty())
                    return records;
            }
        }
        QPDFObjectHandle info = state_->pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary())
            return records;
        const std::string prefix = kPdfInfoPrefix;
        for (auto [key, value] : info.ditems())
            if (value.isString() && key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0)
                records.emplace_back(key.substr(prefix.size()), value.getUTF8Value());
        // A document from elsewhere: its title and subject stand for the
        // records they are made from.
        for (const PdfStandardEntry &entry : kPdfStandardEntries) {
            QPDFObjectHandle value = info.getKey(entry.key);
            const bool have =
                std::any_of(records.begin(), records.end(), [&](const auto &r) { return r.first == entry.keyword; });
            if (!have && value.isString())
                records.emplace_back(entry.keyword, value.getUTF8Value());
        }
    } catch (const std::exception &) {
        // Records are extras: a damaged dictionary gives what was read.
    }
    return records;
}

} // namespace raster
