// A sheet's text records between its facts and the image formats.

#include "formats/rasterfacts.h"

raster::TextRecords RecordsOf(const PageFacts &facts)
{
    raster::TextRecords records;
    for (std::size_t i = 0; i < CalsRecordRowCount; ++i)
        if (facts.texts[i] && !facts.texts[i]->empty() && *facts.texts[i] != "NONE")
            records.emplace_back(std::string(CalsRecords[i].keyword), *facts.texts[i]);
    return records;
}

void TakeRecords(const raster::TextRecords &records, PageFacts *facts)
{
    for (const auto &[keyword, value] : records) {
        const CalsRecord *row = CalsRecordNamed(keyword);
        if (row != nullptr && row->kind == CalsValueKind::Text)
            facts->SetText(keyword, value);
    }
}
