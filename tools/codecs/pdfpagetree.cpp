// Finding one page by the page tree's counts, and writing a balanced tree.
#include "pdfpagetree.h"

#include <set>

namespace raster {
namespace {

// Deeper than any producer nests, and more pages than any PDF holds.
constexpr int kMaxDepth = 64;
constexpr long long kMaxCount = 1LL << 31;

// Whether node is an interior node as the walk takes one: an indirect
// dictionary of /Type /Pages with an array of /Kids and a sane /Count.
// Since the counts of the nodes passed by are taken on trust, a node must
// also claim at least as many pages as it has kids: a /Count too small
// for the kids is seen without reading them (empty nodes are not
// written by producers, and go to getAllPages).
bool IsNode(QPDFObjectHandle node, long long *count)
{
    if (!node.isIndirect() || !node.isDictionary() || !node.getKey("/Type").isNameAndEquals("/Pages"))
        return false;
    QPDFObjectHandle kids = node.getKey("/Kids"), n = node.getKey("/Count");
    if (!kids.isArray() || !n.isInteger() || n.getIntValue() < kids.getArrayNItems() || n.getIntValue() > kMaxCount)
        return false;
    *count = n.getIntValue();
    return true;
}

} // namespace

PageLookup FindPage(QPDF &pdf, long long index, QPDFObjectHandle *page)
{
    QPDFObjectHandle node = pdf.getRoot().getKey("/Pages");
    long long count = 0;
    // A /Pages with a /Parent is taken by getAllPages for a node below the
    // root, and climbed.
    if (index < 0 || !IsNode(node, &count) || node.hasKey("/Parent"))
        return PageLookup::Irregular;
    std::set<QPDFObjGen> path;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const QPDFObjGen here = node.getObjGen();
        path.insert(here);
        QPDFObjectHandle kids = node.getKey("/Kids");
        const int n = kids.getArrayNItems();
        std::set<QPDFObjGen> siblings;
        QPDFObjectHandle next;
        long long nextIndex = 0, nextCount = 0, sum = 0;
        bool nextIsPage = false;
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle kid = kids.getArrayItem(i);
            // Direct kids and a page listed twice are made objects of their
            // own by getAllPages; a kid on the path is a loop.
            if (!kid.isIndirect() || !kid.isDictionary())
                return PageLookup::Irregular;
            const QPDFObjGen og = kid.getObjGen();
            if (path.count(og) != 0 || !siblings.insert(og).second)
                return PageLookup::Irregular;
            QPDFObjectHandle parent = kid.getKey("/Parent");
            if (!parent.isIndirect() || parent.getObjGen() != here)
                return PageLookup::Irregular;
            long long kidCount = 1;
            const bool isPage = !kid.hasKey("/Kids");
            if (isPage ? !kid.getKey("/Type").isNameAndEquals("/Page") : !IsNode(kid, &kidCount))
                return PageLookup::Irregular;
            if (!next.isInitialized() && index < sum + kidCount) {
                next = kid;
                nextIndex = index - sum;
                nextCount = kidCount;
                nextIsPage = isPage;
            }
            sum += kidCount;
            if (sum > kMaxCount)
                return PageLookup::Irregular;
        }
        if (sum != count)
            return PageLookup::Irregular;
        if (!next.isInitialized())
            return PageLookup::Beyond;
        if (nextIsPage) {
            *page = next;
            return PageLookup::Found;
        }
        node = next;
        index = nextIndex;
        count = nextCount;
    }
    return PageLookup::Irregular;
}

void BalancePageTree(QPDF &pdf, const std::vector<QPDFObjectHandle> &pages)
{
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    std::vector<QPDFObjectHandle> level = pages;
    std::vector<long long> counts(pages.size(), 1);
    // Group by kPdfPageTreeFanOut from the pages up, the groups of a level
    // as even as they divide, until the root can hold what is left.
    while (level.size() > kPdfPageTreeFanOut) {
        const std::size_t groups = (level.size() + kPdfPageTreeFanOut - 1) / kPdfPageTreeFanOut;
        std::vector<QPDFObjectHandle> up;
        std::vector<long long> upCounts;
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t from = level.size() * g / groups, to = level.size() * (g + 1) / groups;
            QPDFObjectHandle node = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            long long count = 0;
            for (std::size_t i = from; i < to; ++i) {
                level[i].replaceKey("/Parent", node);
                count += counts[i];
            }
            node.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
            node.replaceKey("/Kids",
                            QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(
                                level.begin() + static_cast<long>(from), level.begin() + static_cast<long>(to))));
            node.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
            up.push_back(node);
            upCounts.push_back(count);
        }
        level = std::move(up);
        counts = std::move(upCounts);
    }
    for (QPDFObjectHandle &kid : level)
        kid.replaceKey("/Parent", root);
    root.replaceKey("/Kids", QPDFObjectHandle::newArray(level));
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    pdf.updateAllPagesCache();
}

} // namespace raster
