// PBM files: the P4 (binary) and P1 (plain text) reader and the P4 writer.
// P4 rows are our rows byte for byte: 1 = black, first pel in the high bit.
#include "raster.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace raster {
namespace {

// Buffer for the stdio stream: rows go through it in large blocks.
constexpr std::size_t kStreamBuffer = std::size_t{256} << 10;

// Closes the stream on every early return, but drops the result of fclose; PbmWriter::Finish
// therefore closes the file itself.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Skips white space and comments (from '#' to the end of the line).
int SkipSpace(std::FILE *f)
{
    // The character returned has been consumed: it is the first one outside white space and
    // comments, or EOF. The line end that stops a comment is skipped as white space on the next
    // turn.
    int c = std::fgetc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r')
                c = std::fgetc(f);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(f);
        } else {
            return c;
        }
    }
}

// A decimal header number; false when there is none or it is too large.
bool ReadNumber(std::FILE *f, uint32_t *value)
{
    int c = SkipSpace(f);
    if (c == EOF || !std::isdigit(c))
        return false;
    // v is at most 4294967295 before each step, so v * 10 + 9 fits easily in 64 bits and the test
    // below catches 4294967296 before the value is narrowed.
    uint64_t v = 0;
    while (c != EOF && std::isdigit(c)) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > std::numeric_limits<uint32_t>::max())
            return false;
        c = std::fgetc(f);
    }
    // The single white-space character after the number is consumed; a
    // digit run must not be followed by anything else.
    if (c != EOF && !std::isspace(c) && c != '#')
        return false;
    // Put back so that the next SkipSpace sees the start of the comment; without it the comment's
    // text would be taken for header data.
    if (c == '#')
        std::ungetc(c, f);
    *value = static_cast<uint32_t>(v);
    return true;
}

// Open must succeed before rows are read. Its failures go to the caller's string, while those of
// ReadRow stay in error_, where a non-empty text makes every later ReadRow fail.
class PbmReader final : public RowSource {
public:
    bool Open(const std::string &path, std::string *error);
    const Info &info() const override { return info_; }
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

    FilePtr file_;
    Info info_;
    bool plain_ = false; // P1
    // Rows delivered whole; messages add 1 to name the row being read.
    uint32_t rows_ = 0;
    std::string error_;
};

bool PbmReader::Open(const std::string &path, std::string *error)
{
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) {
        *error = "cannot open the file: " + std::string(std::strerror(errno));
        return false;
    }
    // setvbuf has to come before the first read from the stream.
    std::setvbuf(file_.get(), nullptr, _IOFBF, kStreamBuffer);
    char magic[2] = {};
    if (std::fread(magic, 1, 2, file_.get()) != 2 || magic[0] != 'P' || (magic[1] != '4' && magic[1] != '1')) {
        *error = "not a PBM file (P1 or P4)";
        return false;
    }
    plain_ = magic[1] == '1';
    // Only one white-space character is taken after the height, because P4 rows start right behind
    // it and a row byte may itself look like white space, such as 0x20.
    if (!ReadNumber(file_.get(), &info_.width) || !ReadNumber(file_.get(), &info_.length)) {
        *error = "the PBM header has no valid width and height";
        return false;
    }
    // ReadNumber accepts 0, but ReadRow addresses the last byte of a row and so needs at least one
    // pel.
    if (info_.width == 0 || info_.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info_.width) + ", length " +
                 std::to_string(info_.length) + ")";
        return false;
    }
    return true;
}

bool PbmReader::ReadPlainRow(uint8_t *row)
{
    // The loop only sets bits for black pels, so the row must start out white.
    std::memset(row, 0, RowBytes(info_.width));
    for (uint32_t x = 0; x < info_.width; ++x) {
        // Pels need no space between them and line ends do not mark rows: "0110" is four pels, and
        // a row simply ends after width of them.
        const int c = SkipSpace(file_.get());
        if (c == EOF)
            return Fail("data ends at row " + std::to_string(rows_ + 1) + " of " + std::to_string(info_.length));
        if (c != '0' && c != '1')
            return Fail("undecodable data at row " + std::to_string(rows_ + 1) + ": '" + char(c) +
                        "' is not a pel (0 or 1)");
        // Pel 10 lands in byte 1 under the mask 0x80 >> 2, which is 0x20.
        if (c == '1')
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return true;
}

bool PbmReader::ReadRow(uint8_t *row)
{
    if (!error_.empty())
        return false;
    // Asking for a row past the last is an error too, and it sticks; rowsRead stays at the image's
    // length.
    if (rows_ >= info_.length)
        return Fail("all " + std::to_string(info_.length) + " rows have been read");
    const std::size_t bytes = RowBytes(info_.width);
    if (plain_) {
        if (!ReadPlainRow(row))
            return false;
    } else if (std::fread(row, 1, bytes, file_.get()) != bytes) {
        // A short read is either a device error or the end of the file; ferror tells them apart.
        if (std::ferror(file_.get()))
            return Fail("reading row " + std::to_string(rows_ + 1) + " failed: " + std::strerror(errno));
        return Fail("data ends at row " + std::to_string(rows_ + 1) + " of " + std::to_string(info_.length));
    }
    // Clears the bits after the last pel, which a P4 file may fill with anything. Width 10 takes 2
    // bytes, so spare is 6 and the mask is 0xc0.
    if (const unsigned spare = bytes * 8 - info_.width)
        row[bytes - 1] &= static_cast<uint8_t>(0xff << spare);
    ++rows_;
    return true;
}

// The order is Open, one WriteRow for each row, then Finish. Dropping the writer without Finish
// still closes the file, but nobody learns whether the last rows were written.
class PbmWriter final : public RowSink {
public:
    bool Open(const std::string &path, const Info &info, std::string *error);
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

bool PbmWriter::Open(const std::string &path, const Info &info, std::string *error)
{
    info_ = info;
    // Tested before fopen, since "wb" would already have emptied an existing file.
    if (info.width == 0 || info.length == 0) {
        *error = "the image has no pels (width " + std::to_string(info.width) + ", length " +
                 std::to_string(info.length) + ")";
        return false;
    }
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        *error = "cannot create the file: " + std::string(std::strerror(errno));
        return false;
    }
    std::setvbuf(file_.get(), nullptr, _IOFBF, kStreamBuffer);
    if (std::fprintf(file_.get(), "P4\n%u %u\n", info.width, info.length) < 0) {
        *error = "writing the PBM header failed: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

bool PbmWriter::WriteRow(const uint8_t *row)
{
    if (!error_.empty())
        return false;
    // Finish gives up file_, and afterwards either finished_ or error_ is set, so the two tests
    // here keep fwrite from a null stream.
    if (finished_ || rows_ >= info_.length)
        return Fail("more rows than the " + std::to_string(info_.length) + " of the image");
    const std::size_t bytes = RowBytes(info_.width);
    // Success may only mean that the row is in the buffer; a full disk can show up at a later row
    // or in Finish.
    if (std::fwrite(row, 1, bytes, file_.get()) != bytes)
        return Fail("writing row " + std::to_string(rows_ + 1) + " failed: " + std::strerror(errno));
    ++rows_;
    return true;
}

bool PbmWriter::Finish()
{
    if (!error_.empty())
        return false;
    if (finished_)
        return true;
    if (rows_ != info_.length)
        return Fail("only " + std::to_string(rows_) + " of " + std::to_string(info_.length) + " rows were written");
    // Released so that the result of fclose can be checked and FileCloser does not close the
    // stream a second time.
    std::FILE *f = file_.release();
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    // fclose stands first in the condition so that the stream is closed even when the flush
    // failed.
    if (std::fclose(f) != 0 || !flushed)
        return Fail("writing the PBM file failed: " + std::string(std::strerror(errno)));
    finished_ = true;
    return true;
}

} // namespace

std::unique_ptr<RowSource> OpenPbmReader(const std::string &path, std::string *error)
{
    auto reader = std::make_unique<PbmReader>();
    if (!reader->Open(path, error))
        return nullptr;
    return reader;
}

std::unique_ptr<RowSink> OpenPbmWriter(const std::string &path, const Info &info, std::string *error)
{
    auto writer = std::make_unique<PbmWriter>();
    if (!writer->Open(path, info, error))
        return nullptr;
    return writer;
}

} // namespace raster
