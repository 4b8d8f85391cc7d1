// The page tree: a page found by the tree's counts is the one libqpdf's
// walk of every page gives, for trees in order and out of it (a reader
// that reads all pages and one that reads only what a page needs read
// every page alike); the trees our writer makes are read by qpdf, poppler
// and MuPDF as the pages in their order.
#include "codecs/pdfpagetree.h"
#include "codecs/pdfreader.h"
#include "codecs/pdfwriter.h"
#include "raster/raster.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "shell.h"
#include "tempdir.h"
#include "codedbitmap.h"

namespace {

using namespace raster;

// A PDF written out object by object, so that its page tree can be any
// shape, sound or not.  Each page draws an image of its own, as wide as
// 8 pels more than its number, so that pages tell apart once read.
class TreePdf {
public:
    TreePdf() { objects_[1] = "<< /Type /Catalog /Pages 2 0 R >>"; }

    // A page under parent; its number.  extra goes into its dictionary.
    int Page(int parent, const std::string &extra = "")
    {
        const int width = 8 + pages_++;
        const int image = Add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                              " /Height 2 /BitsPerComponent 1 /ColorSpace /DeviceGray /Length 4 >>\nstream\n" +
                              std::string(4, '\xff') + "\nendstream");
        const std::string content = "q 36 0 0 9 0 0 cm /Im0 Do Q";
        const int contents =
            Add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
        return Add("<< /Type /Page /Parent " + Ref(parent) + " /MediaBox [0 0 36 9] /Contents " + Ref(contents) +
                   " /Resources << /XObject << /Im0 " + Ref(image) + " >> >> " + extra + " >>");
    }
    // A node's dictionary, set or replaced (number 2 is the root).
    void Node(int number, int parent, const std::vector<int> &kids, long long count, const std::string &extra = "")
    {
        std::string list;
        for (int kid : kids)
            list += Ref(kid) + " ";
        objects_[number] = "<< /Type /Pages " + (parent > 0 ? "/Parent " + Ref(parent) + " " : std::string()) +
                           "/Kids [ " + list + "] /Count " + std::to_string(count) + " " + extra + " >>";
    }
    // A number for a node set later.
    int Reserve()
    {
        objects_[next_] = "null";
        return next_++;
    }
    int Add(const std::string &body)
    {
        objects_[next_] = body;
        return next_++;
    }
    void Set(int number, const std::string &body) { objects_[number] = body; }
    static std::string Ref(int number) { return std::to_string(number) + " 0 R"; }

    std::vector<uint8_t> Bytes() const
    {
        std::string out = "%PDF-1.4\n";
        std::vector<std::size_t> offsets(next_, 0);
        for (const auto &[number, body] : objects_) {
            offsets[number] = out.size();
            out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        out += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
        for (int i = 1; i < next_; ++i) {
            char line[24];
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
               "\n%%EOF\n";
        return std::vector<uint8_t>(out.begin(), out.end());
    }

private:
    std::map<int, std::string> objects_;
    int next_ = 3;
    int pages_ = 0;
};

// Pages under parent, their numbers.
std::vector<int> Pages(TreePdf &pdf, int parent, int n, const std::string &extra = "")
{
    std::vector<int> pages;
    for (int i = 0; i < n; ++i)
        pages.push_back(pdf.Page(parent, extra));
    return pages;
}

// The root over nodes of the given sizes of pages, claiming their sum
// or claimed pages.
TreePdf Balanced(const std::vector<int> &sizes, std::optional<long long> claimed = {})
{
    TreePdf pdf;
    std::vector<int> nodes;
    int total = 0;
    for (int size : sizes) {
        const int node = pdf.Reserve();
        pdf.Node(node, 2, Pages(pdf, node, size), size);
        nodes.push_back(node);
        total += size;
    }
    pdf.Node(2, 0, nodes, claimed.value_or(total));
    return pdf;
}

// A chain of depth nodes below the root, two pages at its end.
TreePdf Chain(int depth)
{
    TreePdf pdf;
    int parent = 2;
    std::vector<int> chain;
    for (int i = 0; i < depth; ++i)
        chain.push_back(pdf.Reserve());
    for (int i = 0; i < depth; ++i) {
        const int below = i + 1 < depth ? chain[i + 1] : 0;
        if (below != 0)
            pdf.Node(chain[i], parent, {below}, 2);
        else
            pdf.Node(chain[i], parent, Pages(pdf, chain[i], 2), 2);
        parent = chain[i];
    }
    pdf.Node(2, 0, {chain[0]}, 2);
    return pdf;
}

struct TreeCase {
    const char *name;
    std::function<TreePdf()> make;
    // Whether the walk vouches for the tree: every page found by counts
    // (else at least one page is left to getAllPages).
    bool regular;
};

const TreeCase kTrees[] = {
    {"flat",
     [] {
         TreePdf pdf;
         pdf.Node(2, 0, Pages(pdf, 2, 5), 5);
         return pdf;
     },
     true},
    {"balanced",
     [] {
         return Balanced({3, 2, 3});
     },
     true},
    {"pages and nodes side by side",
     [] {
         TreePdf pdf;
         const int first = pdf.Page(2);
         const int node = pdf.Reserve();
         pdf.Node(node, 2, Pages(pdf, node, 2), 2);
         const int last = pdf.Page(2);
         pdf.Node(2, 0, {first, node, last}, 4);
         return pdf;
     },
     true},
    {"deep", [] { return Chain(20); }, true},
    {"deeper than the walk goes", [] { return Chain(70); }, false},
    {"inherited MediaBox, Resources and Rotate",
     [] {
         // The node gives its pages their box, image and turn; its
         // pages hold no /Resources of their own.
         TreePdf pdf;
         const int image = pdf.Add("<< /Type /XObject /Subtype /Image /Width 20 /Height 2 /BitsPerComponent 1 "
                                   "/ColorSpace /DeviceGray /Length 6 >>\nstream\n" +
                                   std::string(6, '\x0f') + "\nendstream");
         const int contents = pdf.Add("<< /Length 26 >>\nstream\nq 36 0 0 9 0 0 cm /Im0 Do Q\nendstream");
         const int node = pdf.Reserve();
         std::vector<int> kids;
         for (int i = 0; i < 3; ++i)
             kids.push_back(pdf.Add("<< /Type /Page /Parent " + TreePdf::Ref(node) + " /Contents " +
                                    TreePdf::Ref(contents) + (i == 1 ? " /Rotate 180" : "") + " >>"));
         pdf.Node(node, 2, kids, 3,
                  "/MediaBox [0 0 36 9] /Rotate 90 /Resources << /XObject << /Im0 " + TreePdf::Ref(image) + " >> >>");
         const int own = pdf.Reserve();
         pdf.Node(own, 2, Pages(pdf, own, 2), 2);
         pdf.Node(2, 0, {node, own}, 5);
         return pdf;
     },
     true},
    {"a kid that is not a dictionary",
     [] {
         TreePdf pdf;
         std::vector<int> kids = Pages(pdf, 2, 2);
         kids.push_back(pdf.Add("42"));
         for (int page : Pages(pdf, 2, 2))
             kids.push_back(page);
         pdf.Node(2, 0, kids, 5);
         return pdf;
     },
     false},
    {"a direct kid",
     [] {
         TreePdf pdf;
         const std::vector<int> kids = Pages(pdf, 2, 2);
         pdf.Set(2, "<< /Type /Pages /Kids [ " + TreePdf::Ref(kids[0]) + " " + TreePdf::Ref(kids[1]) +
                        " << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> ] /Count 3 >>");
         return pdf;
     },
     false},
    {"a page listed twice",
     [] {
         TreePdf pdf;
         const std::vector<int> kids = Pages(pdf, 2, 2);
         pdf.Node(2, 0, {kids[0], kids[1], kids[0]}, 3);
         return pdf;
     },
     false},
    {"a root that claims more pages",
     [] {
         return Balanced({2, 2}, 9);
     },
     false},
    {"a root that claims fewer pages",
     [] {
         return Balanced({2, 2}, 3);
     },
     false},
    {"an absurd count",
     [] {
         return Balanced({2, 2}, 1LL << 40);
     },
     false},
    {"a negative count",
     [] {
         return Balanced({2, 2}, -4);
     },
     false},
    {"a node that claims more pages than it has",
     [] {
         TreePdf pdf;
         const int a = pdf.Reserve(), b = pdf.Reserve();
         pdf.Node(a, 2, Pages(pdf, a, 2), 3);
         pdf.Node(b, 2, Pages(pdf, b, 2), 1);
         pdf.Node(2, 0, {a, b}, 4);
         return pdf;
     },
     false},
    {"a node that claims fewer pages than its kids",
     [] {
         // Counts add up at the root; the first node's kids show the lie
         // without being read.
         TreePdf pdf;
         const int a = pdf.Reserve(), b = pdf.Reserve();
         pdf.Node(a, 2, Pages(pdf, a, 3), 1);
         pdf.Node(b, 2, Pages(pdf, b, 3), 3);
         pdf.Node(2, 0, {a, b}, 4);
         return pdf;
     },
     false},
    {"a node without /Count",
     [] {
         TreePdf pdf;
         const int a = pdf.Reserve(), b = pdf.Reserve();
         pdf.Node(a, 2, Pages(pdf, a, 2), 2);
         const std::vector<int> kids = Pages(pdf, b, 2);
         pdf.Set(b, "<< /Type /Pages /Parent 2 0 R /Kids [ " + TreePdf::Ref(kids[0]) + " " + TreePdf::Ref(kids[1]) +
                        " ] >>");
         pdf.Node(2, 0, {a, b}, 4);
         return pdf;
     },
     false},
    {"a kid whose /Parent is another node",
     [] {
         TreePdf pdf;
         const int a = pdf.Reserve(), b = pdf.Reserve();
         pdf.Node(a, 2, Pages(pdf, a, 2), 2);
         std::vector<int> kids = Pages(pdf, b, 1);
         kids.push_back(pdf.Page(a));
         pdf.Node(b, 2, kids, 2);
         pdf.Node(2, 0, {a, b}, 4);
         return pdf;
     },
     false},
    {"a page without /Type",
     [] {
         TreePdf pdf;
         std::vector<int> kids = Pages(pdf, 2, 2);
         kids.push_back(pdf.Add("<< /Parent 2 0 R /MediaBox [0 0 10 10] >>"));
         pdf.Node(2, 0, kids, 3);
         return pdf;
     },
     false},
    {"a cycle",
     [] {
         TreePdf pdf;
         const int a = pdf.Reserve();
         std::vector<int> kids = Pages(pdf, a, 2);
         kids.push_back(a);
         pdf.Node(a, 2, kids, 3);
         pdf.Node(2, 0, {a}, 3);
         return pdf;
     },
     false},
    {"a root below a parent",
     [] {
         TreePdf pdf;
         const int top = pdf.Reserve();
         pdf.Node(2, top, Pages(pdf, 2, 2), 2);
         pdf.Node(top, 0, {2}, 2);
         return pdf;
     },
     false},
    {"no pages",
     [] {
         TreePdf pdf;
         pdf.Node(2, 0, {}, 0);
         return pdf;
     },
     true},
};

// What a reader makes of each page: the page's size, density and turn, or
// its failure.
std::vector<std::string> ReadEveryPage(PdfReader &reader, int pages)
{
    std::vector<std::string> seen;
    for (int page = 1; page <= pages + 1; ++page) {
        PdfPage got;
        std::string error;
        if (reader.Probe(page, &got, &error))
            seen.push_back(std::to_string(got.meta.width) + " x " + std::to_string(got.meta.length) + " at " +
                           std::to_string(got.meta.dpiX) + " dpi, orientation " +
                           std::to_string(TiffNumber(got.meta.orientation)));
        else
            seen.push_back(error);
    }
    return seen;
}

TEST(PdfPageTree, AnyPageIsTheOneEveryPageGives)
{
    for (const TreeCase &c : kTrees) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = c.make().Bytes();
        // libqpdf's own walk, which repairs what it can.
        QPDF all;
        all.setSuppressWarnings(true);
        all.processMemoryFile("all", reinterpret_cast<const char *>(bytes.data()), bytes.size());
        std::vector<QPDFObjectHandle> pages;
        std::string failure;
        try {
            pages = all.getAllPages();
        } catch (const std::exception &e) {
            failure = e.what();
        }

        bool everyFound = true;
        for (long long index = 0; index <= static_cast<long long>(pages.size()); ++index) {
            QPDF one;
            one.setSuppressWarnings(true);
            one.processMemoryFile("one", reinterpret_cast<const char *>(bytes.data()), bytes.size());
            QPDFObjectHandle page;
            const PageLookup lookup = FindPage(one, index, &page);
            if (index == static_cast<long long>(pages.size())) {
                EXPECT_NE(lookup, PageLookup::Found) << "a page past the last";
                if (failure.empty() && c.regular) {
                    EXPECT_EQ(lookup, PageLookup::Beyond);
                }
                continue;
            }
            everyFound = everyFound && lookup == PageLookup::Found;
            if (lookup == PageLookup::Found) {
                EXPECT_EQ(page.getObjGen(), pages[index].getObjGen()) << "page " << index + 1;
            }
        }
        EXPECT_EQ(everyFound && failure.empty(), c.regular) << failure;

        // The reader that reads only what a page needs reads every page
        // as the one that reads all pages.
        std::string error;
        auto whole = PdfReader::OpenMemory(bytes, &error, PdfPageTree::Whole);
        const std::string wholeError = error;
        error.clear();
        auto asNeeded = PdfReader::OpenMemory(bytes, &error, PdfPageTree::AsNeeded);
        if (whole == nullptr) {
            ASSERT_NE(asNeeded, nullptr) << error;
            PdfPage got;
            EXPECT_FALSE(asNeeded->Probe(1, &got, &error));
            EXPECT_EQ(error, wholeError);
            continue;
        }
        ASSERT_NE(asNeeded, nullptr) << error;
        EXPECT_EQ(ReadEveryPage(*asNeeded, whole->pages()), ReadEveryPage(*whole, whole->pages()));
        EXPECT_EQ(asNeeded->pages(), whole->pages());
    }
}

// The inherited attributes are the node's: the image from its
// /Resources, the orientation from its /Rotate (the middle page's own 180
// in place of it).
TEST(PdfPageTree, PagesTakeWhatTheirNodeHolds)
{
    const TreeCase *inherited = std::find_if(std::begin(kTrees), std::end(kTrees), [](const TreeCase &c) {
        return std::string(c.name) == "inherited MediaBox, Resources and Rotate";
    });
    ASSERT_NE(inherited, std::end(kTrees));
    const std::vector<uint8_t> bytes = inherited->make().Bytes();
    std::string error;
    auto reader = PdfReader::OpenMemory(bytes, &error, PdfPageTree::AsNeeded);
    ASSERT_NE(reader, nullptr) << error;
    const int want[] = {TiffNumber(Orientation::RightTop), TiffNumber(Orientation::BottomRight),
                        TiffNumber(Orientation::RightTop)};
    for (int page = 1; page <= 3; ++page) {
        PdfPage got;
        ASSERT_TRUE(reader->Probe(page, &got, &error)) << error;
        EXPECT_EQ(got.meta.width, 20u);
        EXPECT_EQ(TiffNumber(got.meta.orientation), want[page - 1]) << "page " << page;
        EXPECT_DOUBLE_EQ(got.meta.dpiX, 40.0); // 20 pels over 36 points
    }
}

// The trees our writer makes: pages in order under nodes of at most 32
// kids, each node's /Count its pages, found by counts, read by the peers.
TEST(PdfPageTree, WrittenTreesAreBalancedAndReadByPeers)
{
    TempDir dir;
    // Each sheet as wide as 40 pels more than its number, a bar in a
    // corner, so that a page rendered is known for the sheet it shows.
    auto sheetOf = [](int i) {
        Bitmap b(40 + static_cast<uint32_t>(i), 16);
        for (uint32_t x = 0; x < 8; ++x)
            b.set(x, 0);
        return b;
    };
    for (int count : {1, 32, 33, 1000}) {
        SCOPED_TRACE(std::to_string(count) + " pages");
        std::vector<PdfSheet> sheets;
        for (int i = 0; i < count; ++i)
            sheets.push_back(PdfSheet{SheetMeta{40 + static_cast<uint32_t>(i), 16, 72, 72, Orientation::TopLeft, {}},
                                      EncodeG4(sheetOf(i)),
                                      {},
                                      {},
                                      {}});
        const std::string path = dir.file(std::to_string(count) + ".pdf");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        std::string error;
        ASSERT_TRUE(WritePdf(fd, sheets, &error)) << error;
        close(fd);

        int status = -1;
        const std::string check = Shell("qpdf --check " + Quoted(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << check;
        EXPECT_NE(Shell("pdfinfo " + Quoted(path)).find("Pages:           " + std::to_string(count) + "\n"),
                  std::string::npos);
        EXPECT_EQ(Shell("mutool info " + Quoted(path) + " 2>&1").find("Pages: " + std::to_string(count) + "\n") !=
                      std::string::npos,
                  true);
        // The last page, rendered by poppler, is the last sheet.
        Shell("pdftoppm -r 72 -mono -f " + std::to_string(count) + " -l " + std::to_string(count) + " " + Quoted(path) +
              " " + Quoted(dir.file("last")) + " 2>&1");
        const std::string rendered = Shell("ls " + Quoted(dir.path()) + " | grep '^last-.*\\.pbm$'");
        ASSERT_FALSE(rendered.empty());
        const std::string pbm = dir.file(rendered.substr(0, rendered.find('\n')));
        std::ifstream in(pbm, std::ios::binary);
        std::string magic;
        uint32_t w = 0, h = 0;
        in >> magic >> w >> h;
        in.get();
        EXPECT_EQ(magic, "P4");
        EXPECT_EQ(w, 40u + static_cast<uint32_t>(count - 1));
        EXPECT_EQ(h, 16u);
        Bitmap got(w, h);
        in.read(reinterpret_cast<char *>(got.bits.data()), static_cast<std::streamsize>(got.bits.size()));
        EXPECT_TRUE(got == sheetOf(count - 1));
        Shell("rm -f " + Quoted(pbm));

        // The shape: no node of more than 32 kids, every page found by
        // counts in order, and the outline's entries in page order.
        QPDF pdf;
        pdf.processFile(path.c_str());
        std::vector<QPDFObjectHandle> nodes = {pdf.getRoot().getKey("/Pages")};
        while (!nodes.empty()) {
            QPDFObjectHandle node = nodes.back();
            nodes.pop_back();
            EXPECT_LE(node.getKey("/Kids").getArrayNItems(), static_cast<int>(kPdfPageTreeFanOut));
            for (QPDFObjectHandle kid : node.getKey("/Kids").aitems())
                if (kid.hasKey("/Kids"))
                    nodes.push_back(kid);
        }
        for (int i = 0; i < count; ++i) {
            QPDFObjectHandle page;
            ASSERT_EQ(FindPage(pdf, i, &page), PageLookup::Found) << "page " << i + 1;
            EXPECT_EQ(
                page.getKey("/Resources").getKey("/XObject").getKey("/Im0").getDict().getKey("/Width").getIntValue(),
                40 + i);
        }
        QPDFObjectHandle page;
        EXPECT_EQ(FindPage(pdf, count, &page), PageLookup::Beyond);
        const std::vector<QPDFObjectHandle> &all = pdf.getAllPages();
        ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
        QPDFObjectHandle item = pdf.getRoot().getKey("/Outlines").getKey("/First");
        for (int i = 0; i < count; ++i, item = item.getKey("/Next"))
            EXPECT_EQ(item.getKey("/Dest").getArrayItem(0).getObjGen(), all[i].getObjGen()) << "entry " << i + 1;
    }
}

} // namespace
