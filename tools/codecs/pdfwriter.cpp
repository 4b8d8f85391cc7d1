// CALS sheets to PDF through libqpdf: qpdf builds the objects and writes
// the file structure; this file only says what each page holds.
#include "pdfwriter.h"
#include "pdfarchive.h"
#include "pdfnames.h"
#include "pdfpagetree.h"
#include "pdftextlayer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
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
QPDFObjectHandle Points(double value)
{
    return QPDFObjectHandle::newReal(value, 6, true);
}
std::string PointsText(double value)
{
    return Points(value).unparse();
}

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
    // Few writes, and little held: an image's data, larger, go straight through.
    static constexpr std::size_t kBlock = std::size_t{64} << 10;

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

// The value of a record of the sheet, "" when it has none.
std::string RecordValue(const TextRecords &records, const std::string &keyword)
{
    for (const auto &[key, value] : records)
        if (key == keyword)
            return value;
    return {};
}

QPDFObjectHandle Text(const std::string &text)
{
    return QPDFObjectHandle::newUnicodeString(text);
}

// An image's data as its sheet's supplier gives them, when libqpdf writes
// the image.  A supplier's failure ends the writing; its words are kept
// for the message, since libqpdf wraps them in its own.  Images of one
// size share their dictionary, in which libqpdf notes the length of the
// data last given and holds the next image's to it: that note is cleared
// first, so that each image's data count as they come (the file states
// each image's own length all the same).
class SuppliedG4 : public QPDFObjectHandle::StreamDataProvider {
public:
    SuppliedG4(PdfG4Supplier supply, int sheet, QPDFObjectHandle dict, std::string *failure)
        : supply_(std::move(supply)), sheet_(sheet), dict_(std::move(dict)), failure_(failure)
    {
    }
    void provideStreamData(QPDFObjGen const &, Pipeline *pipeline) override
    {
        dict_.removeKey("/Length");
        std::string error;
        const bool given =
            supply_([pipeline](const uint8_t *data, std::size_t count) { pipeline->write(data, count); }, &error);
        if (!given) {
            if (failure_->empty())
                *failure_ =
                    !error.empty() ? error : "sheet " + std::to_string(sheet_) + ": its Group 4 data could not be had";
            throw std::runtime_error(*failure_);
        }
        pipeline->finish();
    }

private:
    PdfG4Supplier supply_;
    int sheet_; // from 1
    QPDFObjectHandle dict_;
    std::string *failure_;
};

} // namespace

// Direct values that many pages hold alike (names, numbers, the coding
// parameters, the image dictionary and the page box of sheets of one
// size), made once and put wherever they stand: libqpdf writes a direct
// object out in full at each place (an image's dictionary with the length
// of its own data), so the file is the same, while a document of many
// sheets holds one of each rather than one a page.  Never changed once
// made, but for the length libqpdf notes in an image dictionary as it
// writes each image (SuppliedG4 clears it).  Pages that draw their image
// alike share one content stream, an object of the file like any other.
struct SharedValues {
    std::map<std::string, QPDFObjectHandle> names;
    std::map<long long, QPDFObjectHandle> integers;
    std::map<std::pair<uint32_t, uint32_t>, QPDFObjectHandle> parms;  // by width and length
    std::map<std::pair<uint32_t, uint32_t>, QPDFObjectHandle> images; // image dictionaries, the same
    std::map<std::string, QPDFObjectHandle> boxes;                    // by the page's size in points
    std::map<std::string, QPDFObjectHandle> contents;                 // by their text, without words

    QPDFObjectHandle Name(const std::string &name)
    {
        QPDFObjectHandle &value = names[name];
        if (!value.isInitialized())
            value = QPDFObjectHandle::newName(name);
        return value;
    }
    QPDFObjectHandle Integer(long long number)
    {
        QPDFObjectHandle &value = integers[number];
        if (!value.isInitialized())
            value = QPDFObjectHandle::newInteger(number);
        return value;
    }
};

struct PdfWriter::State {
    QPDF pdf;
    SharedValues shared;
    int pages = 0;
    std::vector<QPDFObjectHandle> pageObjects;
    std::vector<std::string> labels; // outline entries, one a page
    TextRecords firstRecords;        // the first sheet's: the document's own
    bool userUnit = false;           // a page needs /UserUnit (PDF 1.6)
    PdfTextLayer text;               // the words read on the sheets
    std::string supplyFailure;       // why a sheet's supplier gave no data

    void AddInfo(const PdfDocument &document, bool archival);
    void AddOutline();
    void AddArchival(const PdfInfoText &info);
    PdfInfoText InfoText(const PdfDocument &document, bool archival) const;
};

PdfWriter::PdfWriter() : state_(std::make_unique<State>())
{
    state_->pdf.emptyPDF();
}

PdfWriter::~PdfWriter() = default;

int PdfWriter::sheets() const
{
    return state_->pages;
}

bool PdfWriter::AddSheet(PdfSheet &&sheet, std::string *error)
{
    const std::string which = "sheet " + std::to_string(state_->pages + 1) + ": ";
    if (sheet.meta.width == 0 || sheet.meta.length == 0) {
        *error = which + "no pels";
        return false;
    }
    const SheetMeta &meta = sheet.meta;
    if (!(meta.dpiX > 0) || !(meta.dpiY > 0) || !std::isfinite(meta.dpiX) || !std::isfinite(meta.dpiY)) {
        *error = which + "density missing";
        return false;
    }
    if (!OrientationFromTiff(TiffNumber(meta.orientation))) {
        *error = which + "orientation " + std::to_string(TiffNumber(meta.orientation)) + " is not 1 to 8";
        return false;
    }
    if (sheet.g4.empty() && !sheet.supply) {
        *error = which + "no Group 4 data";
        return false;
    }
    try {
        QPDF &pdf = state_->pdf;
        // Pages over 200 inches on a side are given in units of several
        // points, the fewest that bring them within 14400 of them.
        double unit = 1;
        if (PdfNeedsUserUnit(sheet.meta.width, sheet.meta.length, meta.dpiX, meta.dpiY))
            unit = std::ceil(std::max(sheet.meta.width * 72.0 / meta.dpiX, sheet.meta.length * 72.0 / meta.dpiY) /
                             kPdfMaxPoints);
        const double w = sheet.meta.width * 72.0 / meta.dpiX / unit;
        const double h = sheet.meta.length * 72.0 / meta.dpiY / unit;
        const PageTurn turn = kTurns[TiffNumber(meta.orientation) - 1];

        SharedValues &shared = state_->shared;
        const std::pair<uint32_t, uint32_t> size{sheet.meta.width, sheet.meta.length};
        QPDFObjectHandle &parms = shared.parms[size];
        if (!parms.isInitialized()) {
            parms = QPDFObjectHandle::newDictionary();
            parms.replaceKey("/K", shared.Integer(-1));
            parms.replaceKey("/Columns", shared.Integer(sheet.meta.width));
            parms.replaceKey("/Rows", shared.Integer(sheet.meta.length));
            parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));
        }

        // Data given now are held as they are (not copied into libqpdf)
        // and handed over as supplied data are.
        if (!sheet.g4.empty()) {
            auto held = std::make_shared<std::vector<uint8_t>>(std::move(sheet.g4));
            sheet.supply = [held](const PdfG4Put &put, std::string *) {
                put(held->data(), held->size());
                return true;
            };
        }
        QPDFObjectHandle image = pdf.newStream();
        QPDFObjectHandle &dict = shared.images[size];
        if (!dict.isInitialized()) {
            dict = QPDFObjectHandle::newDictionary();
            dict.replaceKey("/Type", shared.Name("/XObject"));
            dict.replaceKey("/Subtype", shared.Name("/Image"));
            dict.replaceKey("/Width", shared.Integer(sheet.meta.width));
            dict.replaceKey("/Height", shared.Integer(sheet.meta.length));
            dict.replaceKey("/BitsPerComponent", shared.Integer(1));
            dict.replaceKey("/ColorSpace", shared.Name("/DeviceGray"));
        }
        image.replaceDict(dict);
        image.replaceStreamData(
            std::make_shared<SuppliedG4>(std::move(sheet.supply), state_->pages + 1, dict, &state_->supplyFailure),
            shared.Name("/CCITTFaxDecode"), parms);
        // The data go out as they are: libqpdf would otherwise try to
        // recompress them, find it cannot decode Group 4, and ask for them
        // a second time.
        image.setFilterOnWrite(false);

        // The image's unit square onto the page, mirrored left to right
        // when the orientation says so.
        const std::string matrix = turn.mirror ? PointsText(-w) + " 0 0 " + PointsText(h) + " " + PointsText(w) + " 0"
                                               : PointsText(w) + " 0 0 " + PointsText(h) + " 0 0";
        std::string ops = "q\n" + matrix + " cm\n/Im0 Do\nQ\n";

        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        QPDFObjectHandle content;
        if (!sheet.words.empty()) {
            QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
            ops += state_->text.Words(pdf, sheet.words, {sheet.meta, w, h, turn.mirror}, fonts);
            resources.replaceKey("/Font", fonts);
            content = pdf.newStream(ops);
        } else {
            QPDFObjectHandle &alike = shared.contents[ops];
            if (!alike.isInitialized())
                alike = pdf.newStream(ops);
            content = alike;
        }

        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", shared.Name("/Page"));
        QPDFObjectHandle &box = shared.boxes[PointsText(w) + " " + PointsText(h)];
        if (!box.isInitialized())
            box = QPDFObjectHandle::newArray(
                std::vector<QPDFObjectHandle>{shared.Integer(0), shared.Integer(0), Points(w), Points(h)});
        page.replaceKey("/MediaBox", box);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", content);
        if (turn.rotate != 0)
            page.replaceKey("/Rotate", shared.Integer(turn.rotate));
        if (unit != 1) {
            page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(unit, 0, true));
            state_->userUnit = true;
        }
        if (!meta.records.empty()) {
            QPDFObjectHandle records = QPDFObjectHandle::newDictionary();
            for (const auto &[keyword, value] : meta.records)
                records.replaceKey("/" + keyword, QPDFObjectHandle::newUnicodeString(value));
            page.replaceKey(kPdfPageRecords, records);
        }
        QPDFObjectHandle added = pdf.makeIndirectObject(page);
        pdf.addPage(added, false);
        state_->pageObjects.push_back(added);
        std::string label = !sheet.label.empty() ? sheet.label : RecordValue(meta.records, "figid");
        state_->labels.push_back(label.empty() ? "Sheet " + std::to_string(state_->pages + 1) : label);
        if (state_->pages == 0)
            state_->firstRecords = meta.records;
    } catch (const std::exception &e) {
        *error = which + e.what();
        return false;
    }
    ++state_->pages;
    return true;
}

PdfInfoText PdfWriter::State::InfoText(const PdfDocument &document, bool archival) const
{
    PdfInfoText info;
    info.title = document.title;
    info.subject = document.subject;
    // The records that stand for the standard entries not given.
    for (const PdfStandardEntry &entry : kPdfStandardEntries) {
        std::string *field = std::string(entry.key) == "/Title" ? &info.title : &info.subject;
        if (field->empty())
            *field = RecordValue(firstRecords, entry.keyword);
    }
    info.author = document.author;
    info.keywords = document.keywords;
    info.creator = document.creator;
    info.producer = document.producer;
    info.created = document.created;
    info.archival = archival;
    if (archival) {
        for (std::string *field :
             {&info.title, &info.subject, &info.author, &info.keywords, &info.creator, &info.producer})
            *field = InfoSafe(*field);
    }
    return info;
}

void PdfWriter::State::AddInfo(const PdfDocument &document, bool archival)
{
    const PdfInfoText text = InfoText(document, archival);
    QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
    const std::pair<const char *, const std::string *> entries[] = {
        {"/Title", &text.title},       {"/Author", &text.author},   {"/Subject", &text.subject},
        {"/Keywords", &text.keywords}, {"/Creator", &text.creator}, {"/Producer", &text.producer},
    };
    for (const auto &[key, value] : entries)
        if (!value->empty())
            info.replaceKey(key, Text(*value));
    if (text.created >= 0)
        info.replaceKey("/CreationDate", QPDFObjectHandle::newString(PdfDate(text.created)));
    for (const auto &[keyword, value] : firstRecords)
        info.replaceKey(kPdfInfoPrefix + keyword, Text(value));
    if (!info.getKeys().empty())
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(info));
    if (archival)
        AddArchival(text);
}

// One entry a page, in page order, each showing its whole page.
void PdfWriter::State::AddOutline()
{
    QPDFObjectHandle root = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
    std::vector<QPDFObjectHandle> items;
    for (std::size_t i = 0; i < pageObjects.size(); ++i) {
        QPDFObjectHandle item = QPDFObjectHandle::newDictionary();
        item.replaceKey("/Title", Text(InfoSafe(labels[i])));
        item.replaceKey("/Parent", root);
        item.replaceKey("/Dest",
                        QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pageObjects[i], shared.Name("/Fit")}));
        items.push_back(pdf.makeIndirectObject(item));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            items[i].replaceKey("/Prev", items[i - 1]);
        if (i + 1 < items.size())
            items[i].replaceKey("/Next", items[i + 1]);
    }
    root.replaceKey("/First", items.front());
    root.replaceKey("/Last", items.back());
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(items.size())));
    pdf.getRoot().replaceKey("/Outlines", root);
}

// The XMP packet (left uncompressed, as PDF/A asks of it) and the grey
// output intent that the DeviceGray images are seen through.
void PdfWriter::State::AddArchival(const PdfInfoText &info)
{
    QPDFObjectHandle metadata = pdf.newStream(XmpPacket(info));
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    pdf.getRoot().replaceKey("/Metadata", metadata);

    std::string error;
    const std::string icc = GreyIccProfile(info.created, &error);
    if (icc.empty())
        throw std::runtime_error(error);
    QPDFObjectHandle profile = pdf.newStream(icc);
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(1));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString(kGreyName));
    intent.replaceKey("/Info", QPDFObjectHandle::newString(kGreyName));
    intent.replaceKey("/DestOutputProfile", profile);
    pdf.getRoot().replaceKey("/OutputIntents",
                             QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{pdf.makeIndirectObject(intent)}));
}

bool PdfWriter::Write(int fd, const PdfDocument &document, std::string *error)
{
    if (state_->pages == 0) {
        *error = "no sheets to write";
        return false;
    }
    try {
        // A page of PDF 1.6 makes the document plain PDF 1.6.
        const bool archival = document.archival && !state_->userUnit;
        state_->AddInfo(document, archival);
        state_->AddOutline();
        std::vector<std::string>().swap(state_->labels); // the outline's titles hold them now
        state_->text.Finish(state_->pdf);
        // Pages in a tree of small nodes rather than one flat list, so
        // that a reader finds any page of a long document by reading a
        // few dozen objects.  (A copy: the tree's pages are read anew.)
        BalancePageTree(state_->pdf, std::vector<QPDFObjectHandle>(state_->pdf.getAllPages()));
        FdPipeline out(fd);
        QPDFWriter writer(state_->pdf);
        writer.setOutputPipeline(&out);
        writer.setMinimumPDFVersion(state_->userUnit ? "1.6" : archival ? "1.4" : "1.3");
        writer.setNewlineBeforeEndstream(true);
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
        *error = !state_->supplyFailure.empty() ? state_->supplyFailure : e.what();
        return false;
    }
    return true;
}

bool WritePdf(int fd, const std::vector<PdfSheet> &sheets, std::string *error, const PdfDocument &document)
{
    PdfWriter writer;
    for (const PdfSheet &sheet : sheets) {
        PdfSheet copy = sheet;
        if (!writer.AddSheet(std::move(copy), error))
            return false;
    }
    return writer.Write(fd, document, error);
}

} // namespace raster
