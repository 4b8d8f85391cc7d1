// Image files by path, for the tests, benchmarks and fuzz targets: each
// opens the file itself and hands its descriptor to the raster layer's
// readers and writers, which the tool reaches only through descriptors it
// opened (tools/files/).
#ifndef QEL_TESTS_RASTERFILES_H
#define QEL_TESTS_RASTERFILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.h"

namespace raster {

// What a TIFF page is, so that Group 4 data can be carried over unchanged.
struct TiffPage {
    Info info;
    bool g4SingleStrip = false; // Group 4, one strip, WhiteIsZero
    uint16_t pages = 1;         // pages in the file
};
// page is the index of the page in the file, 0 for the first.
bool ProbeTiff(const std::string &path, uint16_t page, TiffPage *out, std::string *error);
// The raw Group 4 bytes of a g4SingleStrip page.
bool ReadTiffG4Strip(const std::string &path, uint16_t page, std::vector<uint8_t> *bytes, std::string *error);
// Writes a one-page TIFF whose single strip is the given Group 4 data
// (WhiteIsZero, FillOrder 1, resolution in both directions, unit inch).
bool WriteTiffG4(const std::string &path, const Info &info, const std::vector<uint8_t> &g4, std::string *error);
bool WriteTiffG4Stream(const std::string &path, const Info &info, ByteReader g4, std::string *error);

// Row readers of a TIFF page, a PBM and a PNG file (threshold < 0: none).
std::unique_ptr<RowSource> OpenTiffReader(const std::string &path, uint16_t page, int threshold, std::string *error);
std::unique_ptr<RowSource> OpenPbmReader(const std::string &path, std::string *error);
std::unique_ptr<RowSource> OpenPngReader(const std::string &path, int threshold, std::string *error);
// Row writers: PNG (1-bit grey, density as pHYs when known) and PBM (P4).
std::unique_ptr<RowSink> OpenPngWriter(const std::string &path, const Info &info, std::string *error);
std::unique_ptr<RowSink> OpenPbmWriter(const std::string &path, const Info &info, std::string *error);

// libtiff's own Group 4 coder behind a row sink: the reference ours is
// proven bit for bit and measured against (g4tiffencoder.cpp).
std::unique_ptr<RowSink> OpenTiffG4Encoder(const Info &info, ByteWriter write, std::string *error);

} // namespace raster

#endif
