// Documents: opening or creating a CALS file, closing it, page counts.
// (Placeholder until the document operations land.)

#include "calsdoc.h"

extern "C" {
int32_t QelCalsDocOpen(QelCalsDoc *doc) noexcept { return doc->lastError = QelErrOpen; }
int32_t QelCalsDocClose(QelCalsDoc *) noexcept { return 0; }
TagList QelCalsDocTags(QelCalsDoc *doc) noexcept { return doc->docTags; }
int32_t QelCalsDocPageCount(QelCalsDoc *doc) noexcept { return doc->created ? 0 : 1; }
int32_t QelCalsDocPageCheck(QelCalsDoc *doc, int32_t, int32_t *flag) noexcept
{
    if (flag != nullptr)
        *flag = 1;
    return QelCalsDocPageCount(doc);
}
int32_t QelCalsDocPageMove(QelCalsDoc *, int32_t, int32_t, int32_t) noexcept { return 0; }
int32_t QelCalsDocPageDelete(QelCalsDoc *, int32_t, int32_t) noexcept { return 0; }
}
