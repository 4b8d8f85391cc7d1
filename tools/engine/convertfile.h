// Converting one file: the input's format reader hands over a sheet, the
// output format's writer takes it.  Group 4 data move unchanged wherever
// both sides hold them; otherwise they are decoded to rows, or rows coded
// to Group 4, on the way.
#ifndef QEL_TOOLS_ENGINE_CONVERTFILE_H
#define QEL_TOOLS_ENGINE_CONVERTFILE_H

#include <cstdint>
#include <string>

#include "calsio/drivermodule.h"
#include "calsio/input.h"
#include "console/messages.h"
#include "formats/formattable.h"

// An E-size sheet at 1200 dpi is 2.2 G pels; past this a claimed size is
// more likely hostile than a drawing.
constexpr uint64_t DefaultMaxPels = 4000000000;

struct ConvertOptions {
    uint32_t dpi = 0;      // --dpi: the density written; 0 keeps the source's
    int threshold = -1;    // --threshold: grey below it becomes black; -1 none
    uint32_t page = 0;     // --page, from 0
    bool allPages = false; // --page all: every page, each its own output (splitpages.h)
    uint32_t fit = 0;      // --fit: a grey preview whose longer side is this (previewfile.h); 0 none
    bool force = false;    // replace an existing output
    // --max-pels: a sheet of more pels is not decoded, nor copied when
    // copies are verified; 0 means no limit.
    uint64_t maxPels = DefaultMaxPels;
    // --orientation keep: decoded outputs that cannot state an orientation
    // (PNG, PBM) get the stored raster, not the sheet turned upright.
    bool keepOrientation = false;
    // --strict-records: a text the output's record cannot hold fails the
    // file; without it, the text is made fit with a warning.
    bool strictRecords = false;
    // PDF outputs: PDF/A-1b or plain (--pdf), and the document information
    // (--title, --author, --subject, --keywords, the time of the run).
    raster::PdfDocument pdf;
    OcrOptions ocr; // --ocr, --ocr-lang
    // Group 4 data copied as they stand are decoded in full (no pels
    // kept) before the output is kept, and a stream that does not give
    // exactly its rows fails the file; --no-verify: copied unseen.
    bool verify = true;
    // --drop-annotations: a PDF page's visible annotations are left out
    // (with a warning) instead of refusing the page.
    bool dropAnnotations = false;
};

// The density written when the input states none (with a warning).
constexpr uint32_t DefaultDpi = 300;

// Whether a sheet of these pels is to be refused by --max-pels: it is
// decoded, or copied and decoded to verify the copy.  *failure says so,
// naming the options that let it through.
bool OverPelLimit(const std::string &label, uint64_t pels, bool copy, const ConvertOptions &options, Failure *failure);

// Converts input into output ("-": standard output) in the given format.
// The output appears complete or not at all.
//
// Orientation goes by what the output can hold: a format that states it
// (CALS, TIFF) gets the input's orientation and the rows as stored; one
// that cannot (PNG, PBM) gets the rows turned upright.  Density: --dpi
// wins; an input without one is written at DefaultDpi with a warning on
// standard error; an input whose densities across and down differ is
// refused unless --dpi is given, since the sheet would come out distorted.
// What a reader or writer did with a warning (a text made fit for its
// record, an orientation read as absolute) is said on standard error once
// the output is made.
//
// *verified, when given, says whether the output's data were all decoded
// on the way: rows decoded, or copies verified; false for a copy made
// with verify off, or a failure.
bool ConvertOne(const DriverModule &driver, const InputFile &input, const std::string &output, const FormatRow &to,
                const ConvertOptions &options, Failure *failure, bool *verified = nullptr);

// The same for the page an open reader of input stands at (options.page
// is not looked at): a document split page by page is opened once.
bool ConvertSheet(const DriverModule &driver, SheetReader &reader, const InputFile &input, const std::string &output,
                  const FormatRow &to, const ConvertOptions &options, Failure *failure, bool *verified = nullptr);

#endif
