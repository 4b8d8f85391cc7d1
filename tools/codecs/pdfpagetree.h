// The page tree of a PDF, both ways.
//
// Reading one page of a long document should not cost a parsed object for
// every page: FindPage walks from the catalogue's /Pages down by the
// nodes' /Count to the page asked for, resolving only the nodes on the way
// and the kids of each (to see that their counts add up).  It answers
// only for a tree it can vouch for; anything out of the ordinary leaves
// the answer to libqpdf's own walk of every page (QPDF::getAllPages),
// which repairs what it can, so that both give the same page.
//
// Writing, BalancePageTree gives a document's pages a tree of /Pages
// nodes of at most kPdfPageTreeFanOut kids each, as producers of long
// documents do, so that a reader that walks the tree finds a page by
// reading a few dozen objects rather than one for every page.
#ifndef QEL_TOOLS_PDFPAGETREE_H
#define QEL_TOOLS_PDFPAGETREE_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <vector>

namespace raster {

// What the walk found for a page.
enum class PageLookup {
    Found,     // the page, as getAllPages would give it
    Beyond,    // the tree is in order and has fewer pages
    Irregular, // the tree is not one the walk vouches for: ask getAllPages
};

// Page index (from 0) of pdf's page tree into *page.  libqpdf's failures
// (a damaged file) propagate as its exceptions.
PageLookup FindPage(QPDF &pdf, long long index, QPDFObjectHandle *page);

// Most kids of a node of the trees BalancePageTree makes.
constexpr std::size_t kPdfPageTreeFanOut = 32;

// Gives the catalogue's /Pages the pages, in order, as a tree of nodes of
// at most kPdfPageTreeFanOut kids (the pages as its kids when they are no
// more than that), each with its /Count and /Parent; the pages take
// their /Parent from it.  The pages must hold every attribute of their
// own (nothing is inherited from the nodes) and must be all of the
// document's pages; libqpdf's page cache is brought up to date.
void BalancePageTree(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages);

} // namespace raster

#endif
