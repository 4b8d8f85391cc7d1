// CALS sheets to PDF through libqpdf: qpdf builds the objects and writes
// the file structure; this file only says what each page holds.
#include "pdfwriter.h"
#include "pdfnames.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace raster {
namespace {

// How a TIFF Orientation is shown without touching the raster: the page
// turned clockwise by /Rotate, after the image is drawn mirrored left to
// right or not.  (5 is the transpose: mirrored, then turned 270 degrees.)
struct PageTurn {
    int rotate;
    bool mirror;
};
constexpr PageTurn kTurns[8] = {
    {0, false},   // 1: upright
    {0, true},    // 2: mirrored left to right
    {180, false}, // 3: upside down
    {180, true},  // 4: mirrored top to bottom
    {270, true},  // 5: transposed
    {90, false},  // 6: turned a quarter clockwise
    {90, true},   // 7: transversed
    {270, false}, // 8: turned a quarter anticlockwise
};

// Points are 1/72 inch; six decimals keep the page within a millionth of
// a point of the sheet, so that rendering at the sheet's density gives
// exactly its pels.
QPDFObjectHandle Points(double value) { return QPDFObjectHandle::newReal(value, 6, true); }
std::string PointsText(double value) { return Points(value).unparse(); }

// qpdf's output into a descriptor the caller owns, gathered: qpdf hands
// its output over a few bytes at a time (tens of thousands of calls for a
// document of a few hundred pages), so they reach the descriptor in blocks.
class FdPipeline : public Pipeline {
public:
    explicit FdPipeline(int fd) : Pipeline("pdf output", nullptr), fd_(fd) { buffer_.reserve(kBlock); }
    void write(unsigned char const *data, size_t len) override
    {
        if (buffer_.size() + len > kBlock)
            Flush();
        if (len >= kBlock)
            Put(data, len);
        else
            buffer_.insert(buffer_.end(), data, data + len);
    }
    // qpdf finishes its pipelines at every stream: the block is written
    // when full, and by the writer once the document is done.
    void finish() override {}
    void Flush()
    {
        Put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    static constexpr std::size_t kBlock = std::size_t{256} << 10;

    void Put(unsigned char const *data, size_t len)
    {
        while (len > 0) {
            const ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error(std::string("cannot write the PDF: ") +
                                         (n < 0 ? std::strerror(errno) : "nothing written"));
            data += n;
            len -= static_cast<size_t>(n);
        }
    }

    int fd_;
    std::vector<unsigned char> buffer_;
};

} // namespace

struct PdfWriter::State {
    QPDF pdf;
    int pages = 0;
};

PdfWriter::PdfWriter() : state_(std::make_unique<State>())
{
    state_->pdf.emptyPDF();
}

PdfWriter::~PdfWriter() = default;

int PdfWriter::sheets() const { return state_->pages; }

bool PdfWriter::AddSheet(PdfSheet &&sheet, std::string *error)
{
    const std::string which = "sheet " + std::to_string(state_->pages + 1) + ": ";
    if (sheet.width == 0 || sheet.length == 0) {
        *error = which + "no pels";
        return false;
    }
    if (!(sheet.dpiX > 0) || !(sheet.dpiY > 0) || !std::isfinite(sheet.dpiX) || !std::isfinite(sheet.dpiY)) {
        *error = which + "density missing";
        return false;
    }
    if (sheet.orientation < 1 || sheet.orientation > 8) {
        *error = which + "orientation " + std::to_string(sheet.orientation) + " is not 1 to 8";
        return false;
    }
    if (sheet.g4.empty()) {
        *error = which + "no Group 4 data";
        return false;
    }
    try {
        QPDF &pdf = state_->pdf;
        const double w = sheet.width * 72.0 / sheet.dpiX;
        const double h = sheet.length * 72.0 / sheet.dpiY;
        const PageTurn turn = kTurns[sheet.orientation - 1];

        QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
        parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(sheet.width));
        parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(sheet.length));
        parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));

        QPDFObjectHandle image = pdf.newStream();
        std::string data(sheet.g4.begin(), sheet.g4.end());
        std::vector<uint8_t>().swap(sheet.g4);
        image.replaceStreamData(data, QPDFObjectHandle::newName("/CCITTFaxDecode"), parms);
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(sheet.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(sheet.length));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));

        // The image's unit square onto the page, mirrored left to right
        // when the orientation says so.
        const std::string matrix = turn.mirror
                                       ? PointsText(-w) + " 0 0 " + PointsText(h) + " " + PointsText(w) + " 0"
                                       : PointsText(w) + " 0 0 " + PointsText(h) + " 0 0";
        QPDFObjectHandle content = pdf.newStream("q\n" + matrix + " cm\n/Im0 Do\nQ\n");

        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);

        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                         QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                         Points(w), Points(h)}));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", content);
        if (turn.rotate != 0)
            page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(turn.rotate));
        if (!sheet.records.empty()) {
            QPDFObjectHandle records = QPDFObjectHandle::newDictionary();
            for (const auto &[keyword, value] : sheet.records)
                records.replaceKey("/" + keyword, QPDFObjectHandle::newUnicodeString(value));
            page.replaceKey(kPdfPageRecords, records);
        }
        pdf.addPage(pdf.makeIndirectObject(page), false);

        if (state_->pages == 0 && !sheet.records.empty()) {
            QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
            for (const PdfStandardEntry &entry : kPdfStandardEntries)
                for (const auto &[keyword, value] : sheet.records)
                    if (keyword == entry.keyword)
                        info.replaceKey(entry.key, QPDFObjectHandle::newUnicodeString(value));
            for (const auto &[keyword, value] : sheet.records)
                info.replaceKey(kPdfInfoPrefix + keyword, QPDFObjectHandle::newUnicodeString(value));
            pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
        }
    } catch (const std::exception &e) {
        *error = which + e.what();
        return false;
    }
    ++state_->pages;
    return true;
}

bool PdfWriter::Write(int fd, std::string *error)
{
    if (state_->pages == 0) {
        *error = "no sheets to write";
        return false;
    }
    try {
        FdPipeline out(fd);
        QPDFWriter writer(state_->pdf);
        writer.setOutputPipeline(&out);
        // Plain objects (no object streams) and an identifier made from
        // the content: the same sheets give the same file.  The image
        // data is never decoded or recompressed.
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setDeterministicID(true);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(true);
        writer.write();
        out.Flush(); // whatever qpdf left in the block
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
    return true;
}

bool WritePdf(int fd, const std::vector<PdfSheet> &sheets, std::string *error)
{
    PdfWriter writer;
    for (const PdfSheet &sheet : sheets) {
        PdfSheet copy = sheet;
        if (!writer.AddSheet(std::move(copy), error))
            return false;
    }
    return writer.Write(fd, error);
}

} // namespace raster
