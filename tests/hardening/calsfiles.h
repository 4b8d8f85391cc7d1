// Helpers of the hardening tests: CALS files built in memory, and the
// driver's operations driven as a host drives them.
#ifndef QEL_TESTS_HARDENING_CALSFILES_H
#define QEL_TESTS_HARDENING_CALSFILES_H

#include <cstdint>
#include <string>
#include <vector>

#include "qelcals.h"

using Bytes = std::vector<unsigned char>;

// The sixteen 128-byte records of a well-formed header.
Bytes CalsHeader(int32_t width, int32_t length, int32_t density);
// A header of the given record texts (16 or fewer, padded with spaces).
Bytes CalsHeaderOf(const std::vector<std::string> &texts);
// Bytes that look like nothing in particular, as image data.
Bytes PatternBytes(std::size_t count, unsigned seed);
Bytes Concat(const Bytes &a, const Bytes &b);

// Sets an ASCII document tag (TagFileName, TagFileBase) or a LONG one.
int32_t SetDocText(QelCalsDoc *doc, int32_t tag, const std::string &text);
int32_t SetDocLong(QelCalsDoc *doc, int32_t tag, int32_t value);
// Page tags as a host sets and reads them, through TagListFind.
int32_t SetPageLong(QelCalsPage *page, int32_t tag, int32_t value);
int32_t SetPageRational(QelCalsPage *page, int32_t tag, int32_t numerator, int32_t denominator);
int32_t PageLong(QelCalsPage *page, int32_t tag, int32_t *value);
int32_t PageRational(QelCalsPage *page, int32_t tag, int32_t *numerator, int32_t *denominator);

// Reads the page's data until the end in chunks of the sizes given, in
// turn; returns 0 with everything read (a short read, or -1 with
// QelErrEndOfData), or the first failure's code from the document's
// lastError (the bytes read before it stay in out).
int32_t ReadAll(QelCalsDoc *doc, QelCalsPage *page, const std::vector<uint32_t> &chunks, Bytes &out);

// Open file descriptors of this process, to see that nothing leaks one.
int OpenDescriptors();

#endif
