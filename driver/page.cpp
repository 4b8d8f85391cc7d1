// Pages: opening for reading or writing, reset, close.
// (Placeholder until the page operations land.)

#include "calsdoc.h"

extern "C" {
int32_t QelCalsPageOpen(QelCalsDoc *, QelCalsPage **, int32_t, int32_t) noexcept { return QelErrBadParameter; }
int32_t QelCalsPageReset(QelCalsPage *) noexcept { return QelErrBadParameter; }
int32_t QelCalsPageClose(QelCalsPage *) noexcept { return 0; }
TagList QelCalsPageTags(QelCalsPage *page) noexcept { return page->pageTags; }
}

int32_t PageRelease(QelCalsPage *) noexcept { return 0; }
