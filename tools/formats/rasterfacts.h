// Between the raster layer's image description and a sheet's facts.
#ifndef QEL_TOOLS_FORMATS_RASTERFACTS_H
#define QEL_TOOLS_FORMATS_RASTERFACTS_H

#include <cmath>

#include "calsio/pagefacts.h"
#include "raster/raster.h"
#include "raster/sheetmeta.h"

// A density read from a file, in whole pels per inch; 0 when none fits.
inline uint32_t RoundDpi(double dpi)
{
    return dpi > 0 && dpi < 1e6 ? static_cast<uint32_t>(std::lround(dpi)) : 0;
}

inline PageFacts FactsOf(const raster::Info &info)
{
    PageFacts facts;
    facts.width = info.width;
    facts.length = info.length;
    facts.dpi = RoundDpi(info.dpi);
    return facts;
}

inline raster::Info InfoOf(const PageFacts &facts)
{
    return {facts.width, facts.length, static_cast<double>(facts.dpi)};
}

// A sheet's facts as the metadata every codec takes (a density the facts
// do not state is unstatedDpi, 0 by default), and the facts of a page
// from the metadata a codec gives.
raster::SheetMeta MetaOf(const PageFacts &facts, double unstatedDpi = 0);
PageFacts FactsOf(const raster::SheetMeta &meta);

// The text records of a sheet's facts, keyword by keyword, and back: the
// records the CALS header knows, "NONE" and empty ones left out.
raster::TextRecords RecordsOf(const PageFacts &facts);
void TakeRecords(const raster::TextRecords &records, PageFacts *facts);

#endif
