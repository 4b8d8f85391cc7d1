// Keeps libtiff quiet: its errors and warnings are collected per handle and
// become the words of our own error messages instead of lines on stderr.
#ifndef QEL_TOOLS_TIFFMSG_H
#define QEL_TOOLS_TIFFMSG_H

#include <tiffio.h>

#include <memory>
#include <string>

namespace raster {

// What libtiff said about one handle since the last Clear().
struct TiffMessages {
    std::string first;  // the first error or warning, as libtiff wrote it
    bool error = false; // at least one error (not only warnings)
    int count = 0;

    void Clear() { first.clear(), error = false, count = 0; }
};

// Options for TIFFOpenExt / TIFFClientOpenExt that route messages into
// sink and cap any single allocation libtiff makes, so that a file
// claiming a huge image cannot make it reserve memory for it.
struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions *opts) const { TIFFOpenOptionsFree(opts); }
};
using TiffOptions = std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter>;
TiffOptions MakeTiffOptions(TiffMessages *sink);

// Closes a TIFF handle.
struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// "what: libtiff's first message" or just what.
std::string Explain(const std::string &what, const TiffMessages &messages);

} // namespace raster

#endif
