// `cals serve` as the archive's site: its pages and their files, the
// catalogue's search, a sheet's facts, IIIF Presentation collections and
// manifests, downloads, and a catalogue the server keeps itself.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "servefixture.h"
#include "tempdir.h"

namespace {

// A sheet with its own records, upright.
std::vector<uint8_t> Sheet(const std::string &srcdocid, const std::string &figid, const std::string &scratch)
{
    // Record numbers count from 0, so srcdocid is the first header record and figid the fourth.
    // Both are text the catalogue search can find.
    return MakeCalsWith(MarkedSheet(203, 131), 200, {{0, "srcdocid: " + srcdocid}, {3, "figid: " + figid}}, scratch);
}

// Collects the paths as a set, so tests compare which sheets matched and not their ranking. A
// reply without results throws and fails the test.
std::set<std::string> Paths(const Reply &reply)
{
    std::set<std::string> paths;
    const nlohmann::json json = nlohmann::json::parse(reply.body);
    for (const nlohmann::json &sheet : json.at("results"))
        paths.insert(sheet.at("path").get<std::string>());
    return paths;
}

// The archive, catalogue and server are made once and shared by the suite. The tests send requests
// and leave the archive as it is, so they can run in any order.
class Site : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        root = dir->file("archive");
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/dwg01").c_str(), 0755);
        // The scratch file lies beside the archive, not in it, so it is neither indexed nor
        // listed.
        const std::string scratch = dir->file("scratch.tif");
        // The numbers 10 and 2 are chosen because plain text order would put sheet10 first. The
        // manifest test relies on that.
        WriteFileBytes(root + "/dwg01/sheet10.cal", Sheet("DWG-1010", "Hinge plate", scratch));
        WriteFileBytes(root + "/dwg01/sheet2.cal", Sheet("DWG-1002", "Bracket assembly", scratch));
        // The title has characters that HTML and JSON must escape, to show that it survives the
        // trip through a reply.
        WriteFileBytes(root + "/loose.cal", Sheet("DWG-0001", "Cover <sheet> & \"notes\"", scratch));
        // Indexing finishes before the server starts, so these tests can search at once without
        // waiting.
        const ToolResult index = RunCals({"index", "--catalogue", dir->file("catalogue.db"), root});
        // An exception stops the setup here, before a server is started on an incomplete
        // catalogue.
        if (index.status != 0)
            throw std::runtime_error(index.err);
        server = new Served(root, {"--catalogue", dir->file("catalogue.db")});
    }
    static void TearDownTestSuite()
    {
        // The server goes first, because it works on files in the directory that is removed next.
        delete server;
        delete dir;
    }
    static TempDir *dir;
    static std::string root;
    static Served *server;
};
TempDir *Site::dir;
std::string Site::root;
Served *Site::server;

TEST_F(Site, PagesAndTheirFilesComeFromTheServerAlone)
{
    const Reply index = Fetch(server->url("/"));
    ASSERT_EQ(index.status, 200);
    EXPECT_EQ(index.Header("content-type"), "text/html; charset=utf-8");
    // The policy limits the page to its own origin by default, so scripts and styles have to come
    // from the asset paths below.
    EXPECT_NE(index.Header("content-security-policy").find("default-src 'self'"), std::string::npos);
    EXPECT_NE(index.body.find("/assets/app.js"), std::string::npos);
    for (const auto &[name, type] :
         std::vector<std::pair<std::string, std::string>>{{"app.js", "text/javascript; charset=utf-8"},
                                                          {"style.css", "text/css; charset=utf-8"},
                                                          {"openseadragon.min.js", "text/javascript; charset=utf-8"}}) {
        const Reply asset = Fetch(server->url("/assets/" + name));
        EXPECT_EQ(asset.status, 200) << name;
        EXPECT_EQ(asset.Header("content-type"), type) << name;
    }
    // The slash inside a sheet's path is sent as %2F, which keeps the whole path in one URL
    // segment.
    const Reply view = Fetch(server->url("/view/dwg01%2Fsheet2.cal"));
    EXPECT_EQ(view.status, 200);
    EXPECT_NE(view.body.find("openseadragon.min.js"), std::string::npos);
    // Covers a sheet that does not exist, paths that decode to a parent directory, an empty or
    // unlisted asset name, and a folder where a sheet is expected. All give the same plain 404.
    for (const char *missing : {"/view/dwg01%2Fnone.cal", "/view/..%2Floose.cal", "/assets/index.html",
                                "/assets/..%2Fcals", "/assets/", "/api/sheet/dwg01", "/nowhere"})
        EXPECT_EQ(Fetch(server->url(missing)).status, 404) << missing;
}

TEST_F(Site, SearchAndFactsAnswerJson)
{
    const Reply found = Fetch(server->url("/search?q=DWG-1002"));
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.Header("content-type"), "application/json");
    const auto json = nlohmann::json::parse(found.body);
    // Sheets 1010 and 1002 share the prefix DWG, so a single result shows that the whole number
    // was matched.
    ASSERT_EQ(json.at("results").size(), 1u);
    const nlohmann::json &sheet = json["results"][0];
    // The id is the path already percent-encoded, ready to be put into a URL, while path is the
    // readable form.
    EXPECT_EQ(sheet.at("id"), "dwg01%2Fsheet2.cal");
    EXPECT_EQ(sheet.at("path"), "dwg01/sheet2.cal");
    EXPECT_EQ(sheet.at("records").at("figid"), "Bracket assembly");
    // Form encoding, FTS5 syntax, a record's column.
    EXPECT_EQ(Paths(Fetch(server->url("/search?q=figid%3A+hinge"))), std::set<std::string>{"dwg01/sheet10.cal"});
    // A plus sign decodes to a space, so the query reads DWG-1002 OR DWG-0001 and OR keeps its
    // meaning as an operator.
    EXPECT_EQ(Paths(Fetch(server->url("/search?q=DWG-1002+OR+DWG-0001"))),
              (std::set<std::string>{"dwg01/sheet2.cal", "loose.cal"}));
    // No match is an ordinary answer with an empty results array, in contrast to the malformed
    // queries below.
    EXPECT_EQ(Paths(Fetch(server->url("/search?q=nothing"))), std::set<std::string>{});
    // In turn: no query, an empty one, a limit of zero, a limit that is not a number, and a broken
    // percent escape.
    for (const char *bad : {"/search", "/search?q=", "/search?q=a&limit=0", "/search?q=a&limit=x", "/search?q=%zz"})
        EXPECT_EQ(Fetch(server->url(bad)).status, 400) << bad;

    const Reply facts = Fetch(server->url("/api/sheet/loose.cal"));
    ASSERT_EQ(facts.status, 200);
    const auto loose = nlohmann::json::parse(facts.body);
    EXPECT_EQ(loose.at("records").at("figid"), "Cover <sheet> & \"notes\"");
    // The width is that of the drawing Sheet makes, 203 by 131, so it comes from the image and not
    // from the records.
    EXPECT_EQ(loose.at("width"), 203);
    EXPECT_EQ(loose.at("status"), "ok");
}

TEST_F(Site, CollectionsAndManifestsArePresentation3)
{
    // The Accept header selects the JSON-LD type with its profile. The manifest request further
    // down sends none and gets plain JSON.
    const Reply top = Fetch(server->url("/iiif/collection/top"), {"Accept: application/ld+json"});
    ASSERT_EQ(top.status, 200) << top.body;
    EXPECT_EQ(top.Header("content-type"),
              "application/ld+json;profile=\"http://iiif.io/api/presentation/3/context.json\"");
    const auto collection = nlohmann::json::parse(top.body);
    EXPECT_EQ(collection.at("type"), "Collection");
    ASSERT_EQ(collection.at("items").size(), 2u); // dwg01, and the root's own manifest
    // Folders become nested collections. Sheets lying directly in a folder are gathered in that
    // folder's manifest, which for the root is named top.
    EXPECT_EQ(collection["items"][0].at("id"), server->url("/iiif/collection/dwg01"));
    EXPECT_EQ(collection["items"][1].at("id"), server->url("/iiif/manifest/top"));

    const Reply manifest = Fetch(server->url("/iiif/manifest/dwg01"));
    ASSERT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.Header("content-type"), "application/json");
    const auto m = nlohmann::json::parse(manifest.body);
    ASSERT_EQ(m.at("items").size(), 2u);
    EXPECT_EQ(m["items"][0].at("label").at("none")[0], "Bracket assembly"); // sheet2 before sheet10
    // The path down is canvas, annotation page, annotation, image body and then its image service.
    const std::string service = m["items"][0]["items"][0]["items"][0]["body"]["service"][0]["id"];
    EXPECT_EQ(service, server->url("/iiif/3/dwg01%2Fsheet2.cal"));
    // The image service the manifest names answers.
    const Reply info = Fetch(service + "/info.json");
    ASSERT_EQ(info.status, 200);
    // The canvas and the image service must agree on the width, or a viewer would scale the sheet
    // wrongly.
    EXPECT_EQ(nlohmann::json::parse(info.body).at("width"), m["items"][0].at("width"));
    // A manifest belongs to a folder, so naming a sheet in its place is not found, just like an
    // unknown folder or a path with dots.
    for (const char *missing : {"/iiif/manifest/nowhere", "/iiif/collection/..", "/iiif/collection/dwg01%2F..",
                                "/iiif/manifest/dwg01%2Fsheet2.cal"})
        EXPECT_EQ(Fetch(server->url(missing)).status, 404) << missing;
}

TEST_F(Site, DownloadsAreTheSheetAsCalsTiffOrPdf)
{
    // The last extension names the wanted format and the rest is the sheet, hence the doubled .cal
    // here.
    const Reply cals = Fetch(server->url("/download/dwg01%2Fsheet2.cal.cal"));
    ASSERT_EQ(cals.status, 200) << cals.body;
    const std::vector<uint8_t> file = ReadFileBytes(root + "/dwg01/sheet2.cal");
    // Compared as a boolean so that a failure does not print the binary bodies.
    EXPECT_TRUE(cals.body == std::string(file.begin(), file.end())) << "a CALS sheet is served as it stands";
    EXPECT_EQ(cals.Header("content-disposition"), "attachment; filename=\"sheet2.cal\"");

    const Reply tif = Fetch(server->url("/download/loose.cal.tif"));
    ASSERT_EQ(tif.status, 200) << tif.body;
    EXPECT_EQ(tif.Header("content-type"), "image/tiff");
    // Starts at 0 so that a decoder that never reports a compression fails the check.
    uint16_t compression = 0;
    const Grey pels = DecodeTiff(tif.body, dir->file("got.tif"), &compression);
    EXPECT_EQ(compression, 4);
    // The pels are compared with the drawing the sheet was made from, so the conversion has to be
    // lossless.
    EXPECT_EQ(pels.pels, UprightGrey(MarkedSheet(203, 131), 1).pels);

    const Reply pdf = Fetch(server->url("/download/loose.cal.pdf"));
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.Header("content-type"), "application/pdf");
    EXPECT_EQ(pdf.body.substr(0, 5), "%PDF-");
    // No png is offered. Without a second extension, .cal is taken as the format and the sheet
    // would be loose, which does not exist.
    for (const char *missing :
         {"/download/loose.cal.png", "/download/loose.cal", "/download/none.cal.tif", "/download/..%2Floose.cal.tif"})
        EXPECT_EQ(Fetch(server->url(missing)).status, 404) << missing;
    // Nothing is left behind by the conversions.
    EXPECT_EQ(ListDir(root).size(), 2u);
}

// No catalogue is passed, so the server has to build one. The first sheet tests that initial
// build, the second the repeated scan.
TEST(SiteOwnCatalogue, IsBuiltWhileServingAndNoticesNewSheets)
{
    TempDir dir;
    const std::string root = dir.file("archive");
    ::mkdir(root.c_str(), 0755);
    WriteFileBytes(root + "/first.cal", Sheet("DWG-FIRST", "First", dir.file("scratch.tif")));
    Served server(root, {"--rescan", "1"});
    // Indexing runs alongside serving, so the search is polled every 100 ms for up to 20 seconds.
    // On timeout it returns an empty set, which fails the comparison instead of hanging.
    auto findWithin = [&](const std::string &query) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            const Reply r = Fetch(server.url("/search?q=" + query));
            // Any other status, or an empty result, counts as not ready yet and is tried again.
            if (r.status == 200 && !Paths(r).empty())
                return Paths(r);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::set<std::string>{};
    };
    EXPECT_EQ(findWithin("DWG-FIRST"), std::set<std::string>{"first.cal"});
    // Written after the first sheet was found, so the initial build cannot have included it.
    WriteFileBytes(root + "/later.cal", Sheet("DWG-LATER", "Later", dir.file("scratch.tif")));
    EXPECT_EQ(findWithin("DWG-LATER"), std::set<std::string>{"later.cal"});
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
