// PBM files: the P4 (binary) and P1 (plain text) reader and the P4 writer.
// P4 rows are our rows byte for byte: 1 = black, first pel in the high bit.
#include "pbmfiles.h"
#include "raster/raster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace raster {
namespace {

// Buffer for the stdio stream: rows go through it in large blocks.
constexpr std::size_t kStreamBuffer = std::size_t{256} << 10;

// Drops what fclose returns, which is enough for reading and for giving up half way;
// PbmWriter::Finish therefore takes the stream out of its FilePtr and closes it itself. unique_ptr
// does not call a deleter on null, so f is a real stream.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Skips white space and comments (from '#' to the end of the line); the
// comments' text is kept in comments when given, a line each.
int SkipSpace(std::FILE *f, std::string *comments = nullptr)
{
    // Caps the text kept, not the text skipped: a longer comment is still read to its end, so the
    // header parses the same.
    constexpr std::size_t kMaxComments = 64 << 10; // more is not a header's
    int c = std::fgetc(f);
    for (;;) {
        if (c == '#') {
            c = std::fgetc(f);
            // Drops the one space that PbmWriter puts after '#', so that "# keyword: value" gives
            // back "keyword: value"; further spaces belong to the text.
            if (c == ' ')
                c = std::fgetc(f);
            while (c != EOF && c != '\n' && c != '\r') {
                if (comments != nullptr && comments->size() < kMaxComments)
                    comments->push_back(static_cast<char>(c));
                c = std::fgetc(f);
            }
            if (comments != nullptr)
                comments->push_back('\n');
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(f);
        } else {
            // This character is already taken from the stream, so the caller must use it or push
            // it back. EOF comes back the same way, even from inside a comment.
            return c;
        }
    }
}

// A decimal header number; false when there is none or it is too large.
bool ReadNumber(std::FILE *f, uint32_t *value, std::string *comments)
{
    int c = SkipSpace(f, comments);
    if (c == EOF || !std::isdigit(c))
        return false;
    uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        // Tested at each digit, so v stays below 2^32 before the next multiplication and cannot
        // overflow its 64 bits however long the digit run is.
        if (v > std::numeric_limits<uint32_t>::max())
            return false;
        c = std::fgetc(f);
    }
    // The single white-space character after the number is consumed; a
    // digit run must not be followed by anything else.
    if (c != EOF && !std::isspace(c) && c != '#')
        return false;
    // Pushed back so that the next SkipSpace sees the '#' and takes what follows as a comment: in
    // "12#note" the number is 12 and "note" joins the comments.
    if (c == '#')
        std::ungetc(c, f);
    *value = static_cast<uint32_t>(v);
    return true;
}

// OpenFd must succeed before rows are asked for. It reports through its error argument, while
// ReadRow reports through error_, which once set makes every later ReadRow fail.
class PbmReader final : public RowSource {
public:
    bool OpenFd(int fd, uint64_t maxPels, std::string *error);
    const Info &info() const override { return info_; }
    const TextRecords &records() const { return records_; }
    bool ReadRow(uint8_t *row) override;
    uint32_t rowsRead() const override { return rows_; }
    const std::string &error() const override { return error_; }

private:
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }
    bool ReadPlainRow(uint8_t *row);

    bool ReadHeader(uint64_t fileSize, uint64_t maxPels, std::string *error);

    FilePtr file_;
    Info info_;
    TextRecords records_;
    bool plain_ = false; // P1
    // Rows delivered so far, hence also the index of the next one; messages add 1 to count rows
    // from one.
    uint32_t rows_ = 0;
    std::string error_;
};

bool PbmReader::OpenFd(int fd, uint64_t maxPels, std::string *error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        return false;
    }
    // A stream of its own from the start of the file; the caller's
    // descriptor stays open and its own.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // The duplicate shares its file offset with the caller's descriptor, so this seek and the
    // reads after it move the caller's position too.
    if (own < 0 || ::lseek(own, 0, SEEK_SET) != 0) {
        if (own >= 0)
            ::close(own);
        *error = "cannot read the file: " + std::string(std::strerror(errno));
        return false;
    }
    file_.reset(::fdopen(own, "rb"));
    if (!file_) {
        ::close(own);
        *error = "cannot read the file: " + std::string(std::strerror(errno));
        return false;
    }
    // Has to come before the first read, as setvbuf may only be used on a stream nothing has been
    // done with.
    std::setvbuf(file_.get(), nullptr, _IOFBF, kStreamBuffer);
    return ReadHeader(static_cast<uint64_t>(st.st_size), maxPels, error);
}

bool PbmReader::ReadHeader(uint64_t fileSize, uint64_t maxPels, std::string *error)
{
    char magic[2] = {};
    if (std::fread(magic, 1, 2, file_.get()) != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '1')) {
        *error = "not a PBM file (P1 or P4)";
        return false;
    }
    plain_ = magic[1] == '1';
    std::string comments;
    if (!ReadNumber(file_.get(), &info_.width, &comments) || !ReadNumber(file_.get(), &info_.length, &comments)) {
        *error = "the PBM header has no valid width and height";
        return false;
    }
    records_ = RecordsFromDescription(comments);
    if (info_.width == 0 || info_.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info_.width) + ", length " +
                 std::to_string(info_.length) + ")";
        return false;
    }
    // Both factors are below 2^32, so the 64-bit product cannot overflow.
    const uint64_t pels = uint64_t{info_.width} * info_.length;
    if (maxPels != 0 && pels > maxPels) {
        *error = "the image has " + std::to_string(pels) + " pels, more than --max-pels allows (" +
                 std::to_string(maxPels) + ")";
        return false;
    }
    // PBM is not compressed: a claim the file cannot hold is refused
    // before anyone makes room for its rows.
    const uint64_t needed = plain_ ? pels : RowBytes(info_.width) * uint64_t{info_.length};
    // A plain pel takes at least one byte, since its digits may stand without spaces; binary rows
    // are packed. A 10 x 3 image thus needs 30 bytes as P1 and 6 as P4. The header's own bytes are
    // left out of the sum, so a file short by only a few bytes can pass here and fail in ReadRow
    // instead.
    if (fileSize != 0 && needed > fileSize) {
        *error = "the header claims " + std::to_string(info_.width) + " x " + std::to_string(info_.length) +
                 " pels, more than the file's " + std::to_string(fileSize) + " bytes can hold";
        return false;
    }
    return true;
}

bool PbmReader::ReadPlainRow(uint8_t *row)
{
    // Only black pels are set below, so the row must start out white.
    std::memset(row, 0, RowBytes(info_.width));
    for (uint32_t x = 0; x < info_.width; ++x) {
        // Line breaks in the file need not match rows, and digits may run together as in "0110".
        // Comments among the pels are skipped and do not reach the records.
        const int c = SkipSpace(file_.get());
        if (c == EOF)
            return Fail("data ends at row " + std::to_string(rows_ + 1) + " of " + std::to_string(info_.length));
        if (c != '0' && c != '1')
            return Fail("undecodable data at row " + std::to_string(rows_ + 1) + ": '" + char(c) +
                        "' is not a pel (0 or 1)");
        // Pel 10, for example, is bit 0x20 of byte 1.
        if (c == '1')
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return true;
}

bool PbmReader::ReadRow(uint8_t *row)
{
    if (!error_.empty())
        return false;
    if (rows_ >= info_.length)
        return Fail("all " + std::to_string(info_.length) + " rows have been read");
    const std::size_t bytes = RowBytes(info_.width);
    if (plain_) {
        if (!ReadPlainRow(row))
            return false;
    } else if (std::fread(row, 1, bytes, file_.get()) != bytes) {
        if (std::ferror(file_.get()))
            return Fail("reading row " + std::to_string(rows_ + 1) + " failed: " + std::strerror(errno));
        return Fail("data ends at row " + std::to_string(rows_ + 1) + " of " + std::to_string(info_.length));
    }
    // Clears the bits past the last pel, which a file may fill with anything. At width 10 a row
    // has 2 bytes and 6 spare bits, so the last byte is masked with 0xc0; widths divisible by 8
    // have none to clear.
    if (const unsigned spare = bytes * 8 - info_.width)
        row[bytes - 1] &= static_cast<uint8_t>(0xff << spare);
    // Reached only by a whole row, so rowsRead leaves out one that failed part way.
    ++rows_;
    return true;
}

// Takes exactly info.length rows between OpenFd and Finish. Only Finish tells whether the file was
// written in full; a writer destroyed without it closes the file and reports nothing.
class PbmWriter final : public RowSink {
public:
    bool OpenFd(int fd, const Info &info, const TextRecords &records, std::string *error);
    bool WriteRow(const uint8_t *row) override;
    bool Finish() override;
    const std::string &error() const override { return error_; }

private:
    bool Fail(std::string message)
    {
        error_ = std::move(message);
        return false;
    }

    FilePtr file_;
    Info info_;
    uint32_t rows_ = 0;
    bool finished_ = false;
    std::string error_;
};

bool PbmWriter::OpenFd(int fd, const Info &info, const TextRecords &records, std::string *error)
{
    info_ = info;
    if (info.width == 0 || info.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info.width) + ", length " +
                 std::to_string(info.length) + ")";
        return false;
    }
    // Neither this nor fdopen seeks or truncates, so the header goes to wherever the caller's
    // descriptor stands.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    file_.reset(own >= 0 ? ::fdopen(own, "wb") : nullptr);
    if (!file_) {
        if (own >= 0)
            ::close(own);
        *error = "cannot create the file: " + std::string(std::strerror(errno));
        return false;
    }
    std::setvbuf(file_.get(), nullptr, _IOFBF, kStreamBuffer);
    // The records ride in comment lines, one a record.
    std::string header = "P4\n";
    const std::string text = RecordsToDescription(records);
    // Relies on every line of text ending in a newline, the last one too: that is what moves at
    // forward. A line "a: b" becomes "# a: b", which SkipSpace turns back into "a: b".
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        header.append("# ").append(text, at, end - at).push_back('\n');
        at = end + 1;
    }
    // The newline after the length is the single white-space character that ends the header; the
    // first row's bytes follow it directly.
    header += std::to_string(info.width) + " " + std::to_string(info.length) + "\n";
    if (std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size()) {
        *error = "writing the PBM header failed: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool PbmWriter::WriteRow(const uint8_t *row)
{
    if (!error_.empty())
        return false;
    if (finished_ || rows_ >= info_.length)
        return Fail("more rows than the " + std::to_string(info_.length) + " of the image");
    const std::size_t bytes = RowBytes(info_.width);
    // Success may only mean that the row is in the stream's buffer; a full disk can show up at a
    // later row or in Finish.
    if (std::fwrite(row, 1, bytes, file_.get()) != bytes)
        return Fail("writing row " + std::to_string(rows_ + 1) + " failed: " + std::strerror(errno));
    ++rows_;
    return true;
}

bool PbmWriter::Finish()
{
    if (!error_.empty())
        return false;
    // A repeated call after success changes nothing. This must come before file_ is used, which is
    // null by then.
    if (finished_)
        return true;
    if (rows_ != info_.length)
        return Fail("only " + std::to_string(rows_) + " of " + std::to_string(info_.length) + " rows were written");
    // Ownership is given up first, so that the stream is closed once, here, with its result
    // checked, and not again by FileCloser.
    std::FILE *f = file_.release();
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    // fclose stands first in the condition so that it runs even when the flush failed; otherwise
    // the stream would leak.
    if (std::fclose(f) != 0 || !flushed)
        return Fail("writing the PBM file failed: " + std::string(std::strerror(errno)));
    finished_ = true;
    return true;
}

} // namespace

std::unique_ptr<RowSource> OpenPbmReaderFd(int fd, uint64_t maxPels, TextRecords *records, std::string *error)
{
    auto reader = std::make_unique<PbmReader>();
    if (!reader->OpenFd(fd, maxPels, error))
        return nullptr;
    // Filled only once the whole header has been accepted; on failure *records keeps what it held.
    if (records != nullptr)
        *records = reader->records();
    return reader;
}

// The header is already handed to the stream when this returns, so the size and records cannot
// change afterwards.
std::unique_ptr<RowSink> OpenPbmWriterFd(int fd, const Info &info, const TextRecords &records, std::string *error)
{
    auto writer = std::make_unique<PbmWriter>();
    if (!writer->OpenFd(fd, info, records, error))
        return nullptr;
    return writer;
}

} // namespace raster
