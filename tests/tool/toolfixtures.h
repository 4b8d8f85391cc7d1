// Fixtures of the cals tool's tests: bitmaps, CALS files made without the
// tool (header records written here, Group 4 data coded by libtiff), TIFF,
// PNG and PBM files, and running the built tool.
#ifndef QEL_TESTS_TOOLFIXTURES_H
#define QEL_TESTS_TOOLFIXTURES_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "bitmap.h"

// A line drawing: border, diagonals, a circle, hatching and scattered
// short strokes, so that every Group 4 coding mode occurs.
Bitmap MakeDrawing(uint32_t width, uint32_t length);

// Group 4 data of the bitmap, coded by libtiff (scratch: a file it may use).
std::vector<uint8_t> EncodeG4(const Bitmap &bitmap, const std::string &scratch);

// 16 records of 128 bytes, each text padded with spaces.
std::vector<uint8_t> HeaderOf(const std::vector<std::string> &records);
// The records a CALS writer puts out, for these counts and density.
std::vector<std::string> StandardRecords(uint32_t width, uint32_t length, uint32_t dpi);
// A CALS file: the standard header, then the bitmap's Group 4 data.
std::vector<uint8_t> MakeCals(const Bitmap &bitmap, uint32_t dpi, const std::string &scratch);
// The same with some of the standard records replaced: {index, "figid: ..."}.
std::vector<uint8_t> MakeCalsWith(const Bitmap &bitmap, uint32_t dpi,
                                  const std::vector<std::pair<std::size_t, std::string>> &records,
                                  const std::string &scratch);

struct TiffVariant {
    const char *name;
    uint16_t compression;
    uint16_t photometric;
    uint16_t fillOrder;
    uint32_t rowsPerStrip; // 0: one strip
};
// Writes the bitmap as a TIFF of that kind; pages > 1 appends inverted copies.
void WriteTiff(const std::string &path, const Bitmap &bitmap, const TiffVariant &variant, float dpi, int pages = 1);
// A TIFF's first strip as stored, and its tags that matter here.
struct TiffFacts {
    uint32_t width = 0, length = 0, strips = 0;
    uint16_t compression = 0, photometric = 0, fillOrder = 0, unit = 0;
    float xres = 0, yres = 0;
    std::vector<uint8_t> strip0;
};
TiffFacts ReadTiffFacts(const std::string &path);

void WritePbm(const std::string &path, const Bitmap &bitmap);
Bitmap ReadPbm(const std::string &path);
// 1-bit grey PNG of the bitmap, or 8-bit grey (black 0x20, white 0xe0).
void WritePng(const std::string &path, const Bitmap &bitmap, int bitDepth);
// Decodes a 1-bit grey PNG; *dpi from pHYs (0 when absent).
Bitmap ReadPng(const std::string &path, double *dpi);

// The built tool, run to completion.
struct ToolResult {
    int status = -1; // exit status, or 128 + the signal
    std::string out;
    std::string err;
};
ToolResult RunCals(const std::vector<std::string> &args, const std::string &stdinPath = "");
// Started and left running; stdout and stderr go to /dev/null.
pid_t SpawnCals(const std::vector<std::string> &args);
// Exit status of a spawned tool (128 + signal when killed).
int WaitCals(pid_t pid);

// Files of a directory, by name.
std::vector<std::string> ListDir(const std::string &dir);

#endif
