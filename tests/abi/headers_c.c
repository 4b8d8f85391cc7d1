/* The public headers compile as C: this file includes them all and
 * reports, for the C++ test beside it, the layouts a C host sees. */
#include <stddef.h>

#include "qelcals.h"
#include "qelerror.h"
#include "qelhost.h"
#include "qeltags.h"

size_t CLayoutIOFns(void)
{
    return sizeof(QelIOFns);
}
size_t CLayoutIFTable(void)
{
    return sizeof(QelIFTable);
}
size_t CLayoutFormatDesc(void)
{
    return sizeof(QelFormatDesc);
}
size_t COffsetIOFnsSeek(void)
{
    return offsetof(QelIOFns, seek);
}
int CResultBadPage(void)
{
    return QelErrBadPage;
}
