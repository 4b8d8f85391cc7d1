// Image files by path over the raster layer's descriptor readers and
// writers; see rasterfiles.h.
#include "rasterfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "codecs/pbmfiles.h"
#include "codecs/pngwriter.h"
#include "codecs/tiffpages.h"

namespace raster {
namespace {

// Reads errno when called, so it must directly follow the failed call, before another one can
// change the value.
std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

int OpenIn(const std::string &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; regular files
    // read as usual.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int OpenOut(const std::string &path)
{
    // Empties an existing file at once, so callers check their input first where they can.
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// A reader that owns the descriptor it reads through.
class FdSource final : public RowSource {
public:
    FdSource(int fd, std::unique_ptr<RowSource> inner) : fd_(fd), inner_(std::move(inner)) {}
    ~FdSource() override
    {
        // The inner reader goes first because it works on the descriptor; closed earlier, the
        // number could already belong to another file.
        inner_.reset();
        ::close(fd_);
    }
    const Info &info() const override { return inner_->info(); }
    bool ReadRow(uint8_t *row) override { return inner_->ReadRow(row); }
    uint32_t rowsRead() const override { return inner_->rowsRead(); }
    const std::string &error() const override { return inner_->error(); }

private:
    int fd_;
    std::unique_ptr<RowSource> inner_;
};

// A writer that owns its descriptor and closes it when the file is whole.
class FdSink final : public RowSink {
public:
    FdSink(int fd, std::unique_ptr<RowSink> inner) : fd_(fd), inner_(std::move(inner)) {}
    ~FdSink() override
    {
        inner_.reset();
        // Still open only if Finish was not called or the inner Finish failed; after that, fd_ is
        // -1 and there is nothing to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool WriteRow(const uint8_t *row) override { return inner_->WriteRow(row); }
    bool Finish() override
    {
        if (!inner_->Finish())
            return false;
        const int fd = fd_;
        // Cleared before the close, so the destructor does not close the number again, even when
        // this close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            error_ = Errno("closing the file failed");
            return false;
        }
        return true;
    }
    // error_ is set only by a failed close, which comes after the inner writer has finished, so
    // until then the inner message shows through.
    const std::string &error() const override { return error_.empty() ? inner_->error() : error_; }

private:
    int fd_;
    std::unique_ptr<RowSink> inner_;
    std::string error_;
};

// Takes over fd whatever happens: it is closed here if open returns null, and otherwise belongs to
// the returned wrapper. The callback reports its own error.
template <typename Source, typename Open> std::unique_ptr<Source> Owning(int fd, Open open)
{
    auto inner = open(fd);
    if (!inner) {
        ::close(fd);
        return nullptr;
    }
    // Chosen at compile time, since each wrapper accepts only its own kind of inner object and the
    // other branch would not compile.
    if constexpr (std::is_same_v<Source, RowSource>)
        return std::make_unique<FdSource>(fd, std::move(inner));
    else
        return std::make_unique<FdSink>(fd, std::move(inner));
}

// The TIFF's page, probed through a descriptor closed on return.
struct TiffProbe {
    int fd = -1;
    std::unique_ptr<TiffInput> input;
    TiffPageInfo page;
    ~TiffProbe()
    {
        // Released before the descriptor it was opened on.
        input.reset();
        if (fd >= 0)
            ::close(fd);
    }
    // Call once per probe, as a second call would overwrite fd without closing it. On failure the
    // destructor cleans up whatever was opened, so callers just return.
    bool Open(const std::string &path, uint16_t index, std::string *error)
    {
        fd = OpenIn(path);
        if (fd < 0) {
            *error = "not a readable TIFF file: " + Errno(path);
            return false;
        }
        input = TiffInput::Open(fd, path, error);
        return input && input->Probe(index, &page, error);
    }
};

// Writes a one-page TIFF, with data called between BeginPage and EndPage to append the strip's
// bytes. The callback returns false, with *error set, to give up.
bool WriteG4(const std::string &path, const Info &info, const std::function<bool(TiffG4Output &)> &data,
             std::string *error)
{
    const int fd = OpenOut(path);
    if (fd < 0) {
        *error = Errno("cannot create the TIFF file");
        return false;
    }
    auto out = TiffG4Output::Open(fd, 1, error);
    SheetMeta meta;
    meta.width = info.width;
    meta.length = info.length;
    meta.dpiX = meta.dpiY = info.dpi;
    // Stops at the first step that fails, so *error keeps that step's message and the later steps
    // are skipped.
    bool ok = out && out->BeginPage(meta, error) && data(*out) && out->EndPage(error) && out->Close(error);
    out.reset();
    // The close runs on either path, but its error is reported only if all went well before, so it
    // cannot replace an earlier message.
    if (::close(fd) != 0 && ok) {
        *error = Errno("writing the TIFF file failed");
        ok = false;
    }
    return ok;
}

} // namespace

bool ProbeTiff(const std::string &path, uint16_t page, TiffPage *out, std::string *error)
{
    TiffProbe probe;
    if (!probe.Open(path, page, error))
        return false;
    out->info = InfoOf(probe.page.meta);
    out->g4SingleStrip = probe.page.g4SingleStrip;
    // Capped rather than cut: 70000 pages are reported as 65535, where the cast alone would give
    // 4464.
    out->pages = static_cast<uint16_t>(std::min<uint32_t>(probe.input->pages(), std::numeric_limits<uint16_t>::max()));
    return true;
}

bool ReadTiffG4Strip(const std::string &path, uint16_t page, std::vector<uint8_t> *bytes, std::string *error)
{
    TiffProbe probe;
    if (!probe.Open(path, page, error))
        return false;
    // Checked before reading, so the caller gets a whole page of Group 4 data or an error, not one
    // strip of several.
    if (!probe.page.g4SingleStrip) {
        *error = "the page is not a single Group 4 strip";
        return false;
    }
    return probe.input->ReadG4(page, bytes, error);
}

bool WriteTiffG4(const std::string &path, const Info &info, const std::vector<uint8_t> &g4, std::string *error)
{
    // Refused before WriteG4 opens the path, so empty input leaves an existing file as it was.
    if (g4.empty()) {
        *error = "there is no Group 4 data to write";
        return false;
    }
    return WriteG4(
        path, info, [&](TiffG4Output &out) { return out.Append(g4.data(), g4.size(), error); }, error);
}

bool WriteTiffG4Stream(const std::string &path, const Info &info, ByteReader g4, std::string *error)
{
    uint64_t total = 0;
    const bool ok = WriteG4(
        path, info,
        [&](TiffG4Output &out) {
            std::vector<uint8_t> chunk(1 << 16);
            for (;;) {
                // The reader returns the number of bytes it put in the chunk, 0 at the end and a
                // negative number on failure. It may return less than the 65536 asked for; only
                // what it got is appended.
                const int64_t got = g4(chunk.data(), chunk.size());
                if (got < 0) {
                    *error = "reading the Group 4 data failed";
                    return false;
                }
                if (got == 0)
                    break;
                if (!out.Append(chunk.data(), static_cast<std::size_t>(got), error))
                    return false;
                total += static_cast<uint64_t>(got);
            }
            // An empty stream shows only once it has been read, by which time the output has been
            // created or emptied. Returning false skips EndPage and Close.
            if (total == 0) {
                *error = "there is no Group 4 data to write";
                return false;
            }
            return true;
        },
        error);
    return ok;
}

std::unique_ptr<RowSource> OpenTiffReader(const std::string &path, uint16_t page, int threshold, std::string *error)
{
    const int fd = OpenIn(path);
    if (fd < 0) {
        *error = "not a readable TIFF file: " + Errno(path);
        return nullptr;
    }
    // The lambda may capture by reference because Owning runs it before returning.
    return Owning<RowSource>(fd, [&](int in) { return TiffInput::OpenRows(in, path, page, threshold, 0, error); });
}

std::unique_ptr<RowSource> OpenPbmReader(const std::string &path, std::string *error)
{
    const int fd = OpenIn(path);
    if (fd < 0) {
        *error = Errno("cannot open " + path);
        return nullptr;
    }
    return Owning<RowSource>(fd, [&](int in) { return OpenPbmReaderFd(in, 0, nullptr, error); });
}

std::unique_ptr<RowSource> OpenPngReader(const std::string &path, int threshold, std::string *error)
{
    const int fd = OpenIn(path);
    if (fd < 0) {
        *error = Errno("cannot open " + path);
        return nullptr;
    }
    return Owning<RowSource>(fd, [&](int in) { return OpenPngReaderFd(in, threshold, 0, nullptr, error); });
}

std::unique_ptr<RowSink> OpenPngWriter(const std::string &path, const Info &info, std::string *error)
{
    const int fd = OpenOut(path);
    if (fd < 0) {
        *error = Errno("cannot create the file");
        return nullptr;
    }
    // The caller must call Finish and check it: that is where an error from closing the file is
    // reported, while the destructor ignores one.
    return Owning<RowSink>(fd, [&](int out) { return OpenPngWriterFd(out, info, PngWriteOptions{}, error); });
}

std::unique_ptr<RowSink> OpenPbmWriter(const std::string &path, const Info &info, std::string *error)
{
    const int fd = OpenOut(path);
    if (fd < 0) {
        *error = Errno("cannot create the file");
        return nullptr;
    }
    return Owning<RowSink>(fd, [&](int out) { return OpenPbmWriterFd(out, info, {}, error); });
}

} // namespace raster
