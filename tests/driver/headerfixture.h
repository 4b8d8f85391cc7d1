// Helpers of the header tests: CALS files built record by record, and a
// document with its one page opened through the driver's operations.
#ifndef QEL_TESTS_HEADERFIXTURE_H
#define QEL_TESTS_HEADERFIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qelcals.h"
#include "qeltags.h"

// Open-mode words: read an existing file only; create or replace one.
constexpr int32_t ModeReadOnly = 0x0000;
constexpr int32_t ModeReplace = 0x30002;
// A page mode that opens for writing.
constexpr int32_t PageModeWrite = 1;

using HeaderTexts = std::array<std::string, 16>;

// The records of a well-formed header with the given pel counts, blank
// after record 10.
inline HeaderTexts StandardTexts(const std::string &pelCount = "002544,003300")
{
    return {"srcdocid: NONE",
            "dstdocid: NONE",
            "txtfilid: NONE",
            "figid: NONE",
            "srcgph: NONE",
            "doccls: NONE",
            "rtype: 1",
            "rorient: 000,270",
            "rpelcnt: " + pelCount,
            "rdensty: 0300",
            "notes: NONE",
            "",
            "",
            "",
            "",
            ""};
}

// A file of the sixteen records, each padded with spaces to 128 bytes
// (or cut there), then the data.
inline std::vector<unsigned char> CalsBytes(const HeaderTexts &texts, const std::vector<unsigned char> &data = {})
{
    std::vector<unsigned char> bytes;
    for (const std::string &text : texts) {
        std::string record = text.substr(0, 128);
        record.resize(128, ' ');
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Bytes that look like nothing in particular, as image data.
inline std::vector<unsigned char> PatternBytes(size_t count, unsigned seed = 1)
{
    std::vector<unsigned char> bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (unsigned char &b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

inline TagEntry FindTag(TagList list, int32_t tag)
{
    return TagListFind(list, tag);
}

inline int32_t PageLong(QelCalsPage *page, int32_t tag)
{
    int32_t value = -12345;
    EXPECT_EQ(TagGetLong(FindTag(QelCalsPageTags(page), tag), &value), 0) << "tag " << tag;
    return value;
}

inline std::pair<int32_t, int32_t> PageRational(QelCalsPage *page, int32_t tag)
{
    int32_t value[2] = {-1, -1};
    EXPECT_EQ(TagGetValues(FindTag(QelCalsPageTags(page), tag), 0, TagRational, 1, value), 0);
    return {value[0], value[1]};
}

// An ASCII entry's text, or "(none)" when the page has no such entry.
inline std::string PageText(QelCalsPage *page, int32_t tag)
{
    TagEntry entry = FindTag(QelCalsPageTags(page), tag);
    if (entry == nullptr)
        return "(none)";
    char text[256] = {};
    EXPECT_EQ(TagGetValues(entry, 0, TagAscii, sizeof text, text), 0) << "tag " << tag;
    return text;
}

inline void SetPageLong(QelCalsPage *page, int32_t tag, int32_t value)
{
    ASSERT_EQ(TagSetLong(FindTag(QelCalsPageTags(page), tag), value), 0) << "tag " << tag;
}

inline void SetPageRational(QelCalsPage *page, int32_t tag, int32_t numerator, int32_t denominator)
{
    const int32_t value[2] = {numerator, denominator};
    ASSERT_EQ(TagSetValues(FindTag(QelCalsPageTags(page), tag), 0, TagRational, 1, value), 0);
}

// Every data byte the page hands out, read in pieces of `piece` bytes.
inline std::vector<unsigned char> ReadAllData(QelCalsPage *page, uint32_t piece = 4096)
{
    std::vector<unsigned char> data;
    std::vector<unsigned char> buffer(piece);
    for (;;) {
        const int32_t got = QelCalsPageRead(page, buffer.data(), piece);
        if (got < 0)
            break;
        data.insert(data.end(), buffer.begin(), buffer.begin() + got);
        if (static_cast<uint32_t>(got) < piece)
            break;
    }
    return data;
}

// A driver object with its document, and at most one page, closed and
// freed at the end of the test.
class DriverDoc {
public:
    DriverDoc() { EXPECT_EQ(QelCalsNew(&doc), 0); }
    ~DriverDoc()
    {
        if (page != nullptr)
            QelCalsPageClose(page);
        QelCalsDocClose(doc);
        QelCalsFree(doc);
    }
    DriverDoc(const DriverDoc &) = delete;
    DriverDoc &operator=(const DriverDoc &) = delete;

    // Names the file, sets the open-mode word and the I/O table (the
    // default one when null), and opens the document.
    int32_t open(const std::string &name, int32_t mode, const QelIOFns *io = nullptr)
    {
        if (io != nullptr) {
            EXPECT_EQ(QelCalsSetIOFns(doc, io), 0);
        }
        TagList tags = QelCalsDocTags(doc);
        EXPECT_EQ(TagSetValues(TagListFind(tags, TagFileName), 0, TagAscii, 0, name.c_str()), 0);
        EXPECT_EQ(TagSetLong(TagListFind(tags, TagOpenMode), mode), 0);
        return QelCalsDocOpen(doc);
    }

    // Opens the document, then its page for reading: the page open's result.
    int32_t openForReading(const std::string &name, const QelIOFns *io = nullptr)
    {
        const int32_t opened = open(name, ModeReadOnly, io);
        if (opened != 0)
            return opened;
        return QelCalsPageOpen(doc, &page, 0, 0);
    }

    // Creates (or replaces) the file and opens its page for writing.
    int32_t openForWriting(const std::string &name, const QelIOFns *io = nullptr)
    {
        const int32_t opened = open(name, ModeReplace, io);
        if (opened != 0)
            return opened;
        return QelCalsPageOpen(doc, &page, 0, PageModeWrite);
    }

    void closePage()
    {
        if (page != nullptr) {
            EXPECT_EQ(QelCalsPageClose(page), 0);
        }
        page = nullptr;
    }

    QelCalsDoc *doc = nullptr;
    QelCalsPage *page = nullptr;
};

#endif
