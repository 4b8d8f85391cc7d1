// A sheet's text records between its facts and the image formats.

#include "formats/rasterfacts.h"

// Carries a sheet's facts out to the codecs' metadata and back: MetaOf takes its texts through
// RecordsOf, and FactsOf, its inverse but for rounding and skipped records, hands them to
// TakeRecords.
raster::TextRecords RecordsOf(const PageFacts &facts)
{
    raster::TextRecords records;
    for (std::size_t i = 0; i < CalsRecordRowCount; ++i)
        if (facts.texts[i] && !facts.texts[i]->empty() && *facts.texts[i] != "NONE")
            records.emplace_back(std::string(CalsRecords[i].keyword), *facts.texts[i]);
    return records;
}

raster::SheetMeta MetaOf(const PageFacts &facts, double unstatedDpi)
{
    raster::SheetMeta meta;
    meta.width = facts.width;
    meta.length = facts.length;
    meta.dpiX = facts.dpi != 0 ? facts.dpi : unstatedDpi;
    // Falls back on the dpiX just settled, so it must come second: facts of 200 and 0 give 200 by
    // 200.
    meta.dpiY = facts.dpiY != 0 ? facts.dpiY : meta.dpiX;
    meta.orientation = facts.orientation;
    meta.records = RecordsOf(facts);
    return meta;
}

PageFacts FactsOf(const raster::SheetMeta &meta)
{
    PageFacts facts;
    facts.width = meta.width;
    facts.length = meta.length;
    facts.dpi = RoundDpi(meta.dpiX);
    const uint32_t dpiY = RoundDpi(meta.dpiY);
    // Zero stands for "same as dpi": 200.2 by 199.8 both round to 200 and leave 0 here.
    facts.dpiY = dpiY != facts.dpi ? dpiY : 0;
    facts.orientation = meta.orientation;
    TakeRecords(meta.records, &facts);
    return facts;
}

void TakeRecords(const raster::TextRecords &records, PageFacts *facts)
{
    for (const auto &[keyword, value] : records) {
        const CalsRecord *row = CalsRecordNamed(keyword);
        // Unknown keywords and records of another kind are passed over without an error.
        if (row != nullptr && row->kind == CalsValueKind::Text)
            facts->SetText(keyword, value);
    }
}
