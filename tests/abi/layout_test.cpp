// What C and C++ hosts see of the interface: the same layouts, and the
// result codes as fixed constants.

#include <gtest/gtest.h>

#include <cstddef>

#include "qelcals.h"
#include "qelhost.h"

extern "C" {
// Defined in headers_c.c, hence the C linkage. No header is shared, so a changed signature must be
// changed in both places.
std::size_t CLayoutIOFns(void);
std::size_t CLayoutIFTable(void);
std::size_t CLayoutFormatDesc(void);
std::size_t COffsetIOFnsSeek(void);
int CResultBadPage(void);
}

// Each left side was computed by the C compiler and each right side by the C++ compiler. The
// offset of seek can reveal moved members that leave the total size unchanged.
TEST(Layout, CAndCxxAgree)
{
    EXPECT_EQ(CLayoutIOFns(), sizeof(QelIOFns));
    EXPECT_EQ(CLayoutIFTable(), sizeof(QelIFTable));
    EXPECT_EQ(CLayoutFormatDesc(), sizeof(QelFormatDesc));
    EXPECT_EQ(COffsetIOFnsSeek(), offsetof(QelIOFns, seek));
    EXPECT_EQ(CResultBadPage(), QelErrBadPage);
}

TEST(ResultCodes, HaveTheirFixedValues)
{
    // The values are literals, so renumbering a constant fails here before it can break hosts that
    // compiled the old number in.
    struct Row {
        int code;
        int value;
    };
    const Row rows[] = {
        {QelErrShortRead, -4415},    {QelErrBadFormat, -4453},     {QelErrNoMemory, -4500},
        {QelErrBadParameter, -4501}, {QelErrWrite, -4505},         {QelErrClose, -4507},
        {QelErrCreate, -4508},       {QelErrShortWrite, -4509},    {QelErrBadHandle, -4510},
        {QelErrAccessDenied, -4513}, {QelErrNotFound, -4514},      {QelErrOpen, -4515},
        {QelErrSeek, -4517},         {QelErrEndOfData, -4522},     {QelErrFileSystem, -4523},
        {QelErrDelete, -4524},       {QelErrLockViolation, -4542}, {QelErrSharingBuffer, -4543},
        {QelErrRead, -4546},         {QelErrHostTooOld, -4594},    {QelErrBadPage, -4607},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.code, row.value);
}
