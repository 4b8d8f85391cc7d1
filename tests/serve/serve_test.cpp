// `cals serve` as run: every IIIF form checked against pels computed here
// from the sheet, in every orientation; info.json; the HTTP headers; the
// errors; the safety cases.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <tiffio.h>

#include "servefixture.h"
#include "tempdir.h"

namespace {

// Pels of two pictures: the largest difference.
int MaxDifference(const Grey &a, const Grey &b)
{
    int most = 0;
    // Stops at the end of the shorter picture and so says nothing about a difference in size; the
    // caller has to compare width and height first.
    for (std::size_t i = 0; i < a.pels.size() && i < b.pels.size(); ++i)
        most = std::max(most, std::abs(int(a.pels[i]) - int(b.pels[i])));
    return most;
}

// The tests share one running server and one folder of sheets, built once for the suite. Files are
// written under root, requests go over HTTP through Url and Fetch, and the decoded answers are
// compared with pels computed from the bitmaps kept in stored and large. Tests that need other
// options start a second server on the same root. Because root is shared and the server reads it
// live, a test may add files while it runs, but has to leave the common sheets untouched.
class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // The served folder is one level down, so the scratch files and the access log lie beside
        // it and not in it.
        root = dir->file("root");
        mkdir(root.c_str(), 0755);
        mkdir((root + "/set").c_str(), 0755);
        // 203 is 25 whole bytes and 3 bits, so mirroring and turning have to cope with a partly
        // filled last byte in each row.
        stored = new Bitmap(MarkedSheet(203, 131)); // neither side a multiple of 8
        for (int o = 1; o <= 8; ++o) {
            const auto cals = CalsWithOrientation(*stored, o, dir->file("scratch.tif"));
            WriteFileBytes(root + "/set/o" + std::to_string(o) + ".cal", {cals.begin(), cals.end()});
        }
        // A larger sheet, turned, for the pyramid's levels.
        large = new Bitmap(MarkedSheet(1203, 771));
        // Orientation 6 swaps the sides: 1203 x 771 as stored is served as 771 x 1203. Requests in
        // the tests use the upright size.
        const auto cals = CalsWithOrientation(*large, 6, dir->file("scratch.tif"));
        WriteFileBytes(root + "/large.cal", {cals.begin(), cals.end()});
        server = new Served(root, {"--access-log", dir->file("access.log")});
    }
    static void TearDownTestSuite()
    {
        // The server goes first, as it still reads from and logs to the folder that dir stands
        // for.
        delete server;
        delete large;
        delete stored;
        delete dir;
    }
    static std::string Url(const std::string &path) { return server->url("/iiif/3/" + path); }

    static TempDir *dir;
    static std::string root;
    static Bitmap *stored, *large;
    static Served *server;
};
TempDir *Serve::dir;
std::string Serve::root;
Bitmap *Serve::stored, *Serve::large;
Served *Serve::server;

TEST_F(Serve, FullSizeIsTheSheetsOwnPelsUprightInEveryOrientation)
{
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        // The expected picture is turned here from the stored bits, independently of the server.
        // Orientations 1 to 4 stay 203 x 131, and 5 to 8 become 131 x 203.
        const Grey want = UprightGrey(*stored, o);
        // The slash inside the id is escaped; a raw one would end the id at "set".
        const std::string id = "set%2Fo" + std::to_string(o) + ".cal";
        const Reply info = Fetch(Url(id + "/info.json"));
        ASSERT_EQ(info.status, 200) << info.body;
        const auto json = nlohmann::json::parse(info.body);
        EXPECT_EQ(json.at("width"), want.width);
        EXPECT_EQ(json.at("height"), want.height);
        const Reply png = Fetch(Url(id + "/full/max/0/default.png"));
        ASSERT_EQ(png.status, 200) << png.body;
        int depth = 0;
        const Grey got = DecodePng(png.body, &depth);
        EXPECT_EQ(depth, 8);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        // Nothing is scaled, so the pels must be equal without any tolerance.
        EXPECT_EQ(got.pels, want.pels);
        // Bitonal: a 1-bit PNG and a Group 4 TIFF of the same pels.
        const Reply bitonal = Fetch(Url(id + "/full/max/0/bitonal.png"));
        EXPECT_EQ(DecodePng(bitonal.body, &depth).pels, want.pels);
        EXPECT_EQ(depth, 1);
        const Reply tif = Fetch(Url(id + "/full/max/0/bitonal.tif"));
        EXPECT_EQ(tif.Header("content-type"), "image/tiff");
        uint16_t compression = 0;
        EXPECT_EQ(DecodeTiff(tif.body, dir->file("got.tif"), &compression).pels, want.pels);
        EXPECT_EQ(compression, 4); // Group 4
    }
}

// One request on large.cal and what it should resolve to. The region is the one left after
// clipping, and outW and outH are the size before turning: "full/500,/!90" has 500 x 780 here, as
// 500 x 1203 / 771 is about 780, though the picture sent is 780 wide.
struct ImageCase {
    const char *request; // after the id
    uint32_t x, y, w, h, outW, outH;
    bool mirror;
    int degrees;
    int tolerance;        // grey levels, at most: the pyramid's rounding
    // With 0 the tolerance bounds the average too. Rows that set it give a tolerance of 255, which
    // no pel can exceed, so there the average alone decides.
    double meanError = 0; // grey levels on average: where pyramid pels are cut
};

// The rows are grouped by how strongly they scale, so a failure points to one way of making the
// pels. Percent regions round to the nearest pel: 10 percent of 771 is 77.1, giving 77, and 50
// percent is 385.5, giving 386. Clipping turns "700,1100,500,500" into 71 x 103, from 771 - 700
// and 1203 - 1100.
TEST_F(Serve, EveryFormShowsThePelsComputedFromTheSheet)
{
    // large.cal is 1203 x 771 stored, turned: 771 x 1203 upright.
    const ImageCase cases[] = {
        {"full/max/0/default.png", 0, 0, 771, 1203, 771, 1203, false, 0, 0},
        {"full/max/90/gray.png", 0, 0, 771, 1203, 771, 1203, false, 90, 0},
        {"full/max/!0/default.png", 0, 0, 771, 1203, 771, 1203, true, 0, 0},
        {"full/max/!270/default.png", 0, 0, 771, 1203, 771, 1203, true, 270, 0},
        {"10,20,300,200/max/180/default.png", 10, 20, 300, 200, 300, 200, false, 180, 0},
        {"700,1100,500,500/max/0/default.png", 700, 1100, 71, 103, 71, 103, false, 0, 0},
        {"square/max/0/gray.png", 0, 216, 771, 771, 771, 771, false, 0, 0},
        {"pct:10,10,50,50/max/0/default.png", 77, 120, 386, 602, 386, 602, false, 0, 0},
        // Scaled by less than 4: averaged straight from the bits.
        {"10,20,300,200/150,100/0/gray.png", 10, 20, 300, 200, 150, 100, false, 0, 1},
        {"full/500,/!90/default.png", 0, 0, 771, 1203, 500, 780, true, 90, 1},
        // Twice the sheet's scale on whole bytes: counted from pairs of bits.
        {"0,0,512,400/256,200/0/default.png", 0, 0, 512, 400, 256, 200, false, 0, 0},
        {"8,16,400,200/200,100/!0/gray.png", 8, 16, 400, 200, 200, 100, true, 0, 0},
        {"760,1190,11,13/max/0/default.png", 760, 1190, 11, 13, 11, 13, false, 0, 0},
        {"full/pct:33.3/0/default.png", 0, 0, 771, 1203, 257, 401, false, 0, 1},
        // From the pyramid's levels of factors 4, 8 and 16, whose pels
        // the output's fall on whole: the exact averages.
        {"0,0,768,1200/192,300/0/default.png", 0, 0, 768, 1200, 192, 300, false, 0, 1},
        {"0,0,768,1200/96,150/90/gray.png", 0, 0, 768, 1200, 96, 150, false, 90, 2},
        {"0,0,768,1200/48,75/!0/default.png", 0, 0, 768, 1200, 48, 75, true, 0, 2},
        {"512,512,256,640/32,80/0/default.png", 512, 512, 256, 640, 32, 80, false, 0, 2},
        // Between levels: averaged from the level below the scale, which
        // is exact but where an output pel cuts a level pel.
        {"full/150,/0/gray.png", 0, 0, 771, 1203, 150, 234, false, 0, 255, 4},
        {"full/,150/270/default.png", 0, 0, 771, 1203, 96, 150, false, 270, 255, 4},
        {"full/!40,40/0/default.png", 0, 0, 771, 1203, 26, 40, false, 0, 255, 4},
        {"512,512,259,691/65,173/0/default.png", 512, 512, 259, 691, 65, 173, false, 0, 255, 4},
        // Non-uniform and upscaled.
        {"full/300,300/0/default.png", 0, 0, 771, 1203, 300, 300, false, 0, 1},
        {"100,100,50,40/^200,160/0/default.png", 100, 100, 50, 40, 200, 160, false, 0, 1},
        {"100,100,50,40/^pct:150/90/default.png", 100, 100, 50, 40, 75, 60, false, 90, 1},
    };
    // Turned once and used by every row, since the regions all refer to the upright sheet.
    const Grey upright = UprightGrey(*large, 6);
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.request);
        const Reply reply = Fetch(Url(std::string("large.cal/") + c.request));
        // Ends the test on an error reply, whose text body would otherwise go to the PNG decoder.
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.Header("content-type"), "image/png");
        int depth = 0;
        const Grey got = DecodePng(reply.body, &depth);
        const Grey want = Reference(upright, c.x, c.y, c.w, c.h, c.outW, c.outH, c.mirror, c.degrees);
        // Equal sizes are needed before the pels are read, both by MaxDifference and by the loop
        // below, which indexes both pictures with one count.
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_LE(MaxDifference(got, want), c.tolerance);
        double error = 0;
        for (std::size_t i = 0; i < want.pels.size(); ++i)
            error += std::abs(int(got.pels[i]) - int(want.pels[i]));
        // A broken region or turn moves many pels and raises the average, even in rows where a
        // single pel may be off by any amount.
        EXPECT_LE(error / double(want.pels.size()), c.meanError > 0 ? c.meanError : c.tolerance);
    }
}

TEST_F(Serve, BitonalAndJpegFollowTheGreyPels)
{
    const Grey upright = UprightGrey(*large, 6);
    // Bitonal at a scale: black where the covered share of white is below half.
    const Reply bitonal = Fetch(Url("large.cal/full/257,/0/bitonal.png"));
    int depth = 0;
    const Grey got = DecodePng(bitonal.body, &depth);
    EXPECT_EQ(depth, 1);
    // 257 x 401 is exactly a third of 771 x 1203, so each output pel covers nine whole sheet pels.
    const Grey want = Reference(upright, 0, 0, 771, 1203, 257, 401, false, 0);
    ASSERT_EQ(got.pels.size(), want.pels.size());
    for (std::size_t i = 0; i < want.pels.size(); ++i) {
        // Grey values of 126 to 130 are passed over, since a rounding difference could put them on
        // either side of the threshold. 125 must come out black and 131 white.
        if (std::abs(int(want.pels[i]) - 128) > 2) {
            ASSERT_EQ(got.pels[i], want.pels[i] < 128 ? 0 : 255) << "pel " << i;
        }
    }
    // JPEG: grey, close to the reference on the whole.
    const Reply jpeg = Fetch(Url("large.cal/full/257,/90/default.jpg"));
    EXPECT_EQ(jpeg.Header("content-type"), "image/jpeg");
    const Grey decoded = DecodeJpeg(jpeg.body);
    // The reference is turned as well, so both pictures are 401 wide and 257 high.
    const Grey turned = Reference(upright, 0, 0, 771, 1203, 257, 401, false, 90);
    ASSERT_EQ(decoded.width, turned.width);
    ASSERT_EQ(decoded.height, turned.height);
    double error = 0;
    for (std::size_t i = 0; i < turned.pels.size(); ++i)
        error += std::abs(int(decoded.pels[i]) - int(turned.pels[i]));
    // JPEG is lossy and can be far off at single pels along sharp edges, so only the average is
    // bounded.
    EXPECT_LT(error / double(turned.pels.size()), 4.0);
}

TEST_F(Serve, InfoJsonDescribesTheServiceAndItsTiles)
{
    // The Host header, port included, is what the id is built from, so a client gets back the
    // address it used.
    const Reply reply = Fetch(Url("large.cal/info.json"), {"Host: images.example.org:8080"});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("content-type"), "application/json");
    const auto info = nlohmann::json::parse(reply.body);
    EXPECT_EQ(info.at("@context"), "http://iiif.io/api/image/3/context.json");
    EXPECT_EQ(info.at("id"), "http://images.example.org:8080/iiif/3/large.cal");
    EXPECT_EQ(info.at("type"), "ImageService3");
    EXPECT_EQ(info.at("protocol"), "http://iiif.io/api/image");
    EXPECT_EQ(info.at("profile"), "level2");
    EXPECT_EQ(info.at("width"), 771);
    EXPECT_EQ(info.at("height"), 1203);
    // The area limit has to exceed the sheet, or "full/max" would return a reduced picture and the
    // exact comparisons in the other tests would fail.
    EXPECT_GT(info.at("maxArea").get<uint64_t>(), 771u * 1203u);
    const auto &tiles = info.at("tiles").at(0);
    EXPECT_EQ(tiles.at("width"), 512);
    // Factors double until the whole sheet fits a 512 tile. Factor 2 leaves 386 x 602, still too
    // high, and factor 4 leaves 193 x 301, so the list ends there.
    EXPECT_EQ(tiles.at("scaleFactors"), nlohmann::json::parse("[1,2,4]")); // 193 x 301 fits one tile
    const auto &sizes = info.at("sizes");
    // One size for each scale factor, smallest first: entry 0 is factor 4 and entry 2 the full
    // sheet.
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes.at(0), nlohmann::json::parse(R"({"width":193,"height":301})"));
    EXPECT_EQ(sizes.at(2), nlohmann::json::parse(R"({"width":771,"height":1203})"));
    EXPECT_EQ(info.at("extraQualities"), nlohmann::json::parse(R"(["gray","bitonal"])"));
    EXPECT_EQ(info.at("extraFormats"), nlohmann::json::parse(R"(["tif"])"));
    EXPECT_EQ(info.at("extraFeatures"), nlohmann::json::parse(R"(["mirroring","sizeUpscaling"])"));
    // The id of a sheet in a folder has its slash escaped.
    const auto inFolder = nlohmann::json::parse(Fetch(Url("set%2Fo6.cal/info.json"), {"Host: h"}).body);
    EXPECT_EQ(inFolder.at("id"), "http://h/iiif/3/set%2Fo6.cal");
    // A Host that cannot stand in a URL is not used.
    const auto odd = nlohmann::json::parse(Fetch(Url("large.cal/info.json"), {"Host: a\"b"}).body);
    // A quote in the Host would end up inside the id and the headers, so the server falls back to
    // its own address.
    EXPECT_EQ(odd.at("id"), server->url("/iiif/3/large.cal"));
}

// A configured base address replaces the one taken from the request, in the id and in the redirect
// alike. Its trailing slash must not be doubled before "iiif".
TEST_F(Serve, BaseUrlMakesTheIds)
{
    Served other(root, {"--base-url", "https://example.org/images/", "--access-log", "/dev/null"});
    const auto info = nlohmann::json::parse(Fetch(other.url("/iiif/3/large.cal/info.json")).body);
    EXPECT_EQ(info.at("id"), "https://example.org/images/iiif/3/large.cal");
    const Reply redirect = Fetch(other.url("/iiif/3/large.cal"));
    EXPECT_EQ(redirect.Header("location"), "https://example.org/images/iiif/3/large.cal/info.json");
}

TEST_F(Serve, HttpHeadersCachingAndHead)
{
    // A bare id leads to its info.json, and the id keeps its escape in the new address.
    const Reply redirect = Fetch(Url("set%2Fo1.cal"));
    EXPECT_EQ(redirect.status, 303);
    EXPECT_EQ(redirect.Header("location"), server->url("/iiif/3/set%2Fo1.cal/info.json"));

    const Reply ld = Fetch(Url("set%2Fo1.cal/info.json"), {"Accept: application/ld+json"});
    // The media type depends on the Accept header; without one, info.json goes out as
    // application/json.
    EXPECT_EQ(ld.Header("content-type"), "application/ld+json;profile=\"http://iiif.io/api/image/3/context.json\"");
    EXPECT_EQ(ld.Header("access-control-allow-origin"), "*");
    EXPECT_NE(ld.Header("link").find("<http://iiif.io/api/image/3/level2.json>;rel=\"profile\""), std::string::npos);

    const Reply image = Fetch(Url("set%2Fo1.cal/pct:0,0,50,50/max/0/default.jpg"));
    ASSERT_EQ(image.status, 200);
    EXPECT_EQ(image.Header("access-control-allow-origin"), "*");
    EXPECT_NE(image.Header("cache-control").find("max-age="), std::string::npos);
    // Half of 203 x 131 is 101.5 x 65.5, rounded to 102 x 66, so the percent request names
    // "0,0,102,66" as its canonical address.
    EXPECT_NE(image.Header("link").find("<" + server->url("/iiif/3/set%2Fo1.cal/0,0,102,66/max/0/default.jpg") +
                                        ">;rel=\"canonical\""),
              std::string::npos)
        << image.Header("link");
    const std::string etag = image.Header("etag");
    ASSERT_FALSE(etag.empty());
    // The same picture by its canonical form has the same tag; another has another.
    EXPECT_EQ(Fetch(Url("set%2Fo1.cal/0,0,102,66/max/0/default.jpg")).Header("etag"), etag);
    EXPECT_NE(Fetch(Url("set%2Fo1.cal/0,0,102,66/max/90/default.jpg")).Header("etag"), etag);
    EXPECT_NE(Fetch(Url("set%2Fo2.cal/0,0,102,66/max/0/default.jpg")).Header("etag"), etag);
    // If-None-Match may list several tags, and one match anywhere in the list is enough for a 304.
    const Reply again = Fetch(Url("set%2Fo1.cal/pct:0,0,50,50/max/0/default.jpg"), {"If-None-Match: \"x\", " + etag});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(Fetch(Url("set%2Fo1.cal/pct:0,0,50,50/max/0/default.jpg"), {"If-None-Match: \"x\""}).status, 200);

    const Reply head = Fetch(Url("set%2Fo1.cal/pct:0,0,50,50/max/0/default.jpg"), {}, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // HEAD announces the length of the body a GET would send, so it is compared with the picture
    // fetched above.
    EXPECT_EQ(head.Header("content-length"), std::to_string(image.body.size()));
    EXPECT_EQ(head.Header("etag"), etag);

    // A changed file is another sheet: a new tag, new pels.
    const std::string path = root + "/set/changing.cal";
    auto first = CalsWithOrientation(*stored, 1, dir->file("scratch2.tif"));
    WriteFileBytes(path, {first.begin(), first.end()});
    const Reply before = Fetch(Url("set%2Fchanging.cal/full/max/0/default.png"));
    // Orientation 3 keeps the size at 203 x 131, so the new tag cannot come from a change of
    // dimensions.
    auto second = CalsWithOrientation(*stored, 3, dir->file("scratch2.tif"));
    WriteFileBytes(path + ".new", {second.begin(), second.end()});
    // Renaming swaps the file in one step, so a request sees either the old sheet or the new one
    // and not a half-written file.
    rename((path + ".new").c_str(), path.c_str());
    const Reply after = Fetch(Url("set%2Fchanging.cal/full/max/0/default.png"));
    EXPECT_NE(before.Header("etag"), after.Header("etag"));
    int depth = 0;
    // The address is the same as before the swap, so pels kept from the first sheet would show up
    // here.
    EXPECT_EQ(DecodePng(after.body, &depth).pels, UprightGrey(*stored, 3).pels);
}

TEST_F(Serve, ErrorsSayWhy)
{
    // The text in says has to occur somewhere in the body. An empty one is found in any body, so
    // those rows check the status alone.
    struct ErrorCase {
        const char *path;
        long status;
        const char *says;
    };
    // An id that climbs with "..", starts with or doubles a slash, holds a NUL or has a broken
    // escape gets the same 404 as a missing sheet. A raw slash is different: it makes an extra
    // path part, so the request has the wrong shape and gets 400. "1000," is refused because the
    // sheet is 771 wide and enlarging needs "^".
    const ErrorCase cases[] = {
        {"large.cal/full/max/0/color.jpg", 400, "color"},
        {"large.cal/whole/max/0/default.jpg", 400, "region"},
        {"large.cal/full/huge/0/default.jpg", 400, "size"},
        {"large.cal/full/1000,/0/default.jpg", 400, "^"},
        {"large.cal/5000,0,10,10/max/0/default.jpg", 400, "outside"},
        {"large.cal/full/^100000,/0/default.jpg", 400, "limit"},
        {"large.cal/full/max/45/default.jpg", 501, "90"},
        {"large.cal/full/max/0/default.webp", 501, "webp"},
        {"large.cal/full/max/0", 400, "image request"},
        {"large.cal/full/max/0/default.jpg/more", 400, "image request"},
        {"missing.cal/info.json", 404, ""},
        {"missing.cal/full/max/0/default.jpg", 404, ""},
        {"set/o1.cal/info.json", 400, ""}, // a raw slash splits the path
        {"set%2F..%2Flarge.cal/info.json", 404, ""},
        {"..%2Froot%2Flarge.cal/info.json", 404, ""},
        {"%2Flarge.cal/info.json", 404, ""},
        {"set%2F%2Fo1.cal/info.json", 404, ""},
        {"set/info.json", 404, ""},
        {"set%2Fo1.cal%00/info.json", 404, ""},
        {"set%2Fo1.ca%zz/info.json", 404, ""},
    };
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.path);
        const Reply reply = Fetch(Url(c.path));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
        // Errors need this header too, or a script on another site's page could not read the
        // status and reason.
        EXPECT_EQ(reply.Header("access-control-allow-origin"), "*");
    }
    EXPECT_EQ(Fetch(server->url("/elsewhere")).status, 404);
    // Read-only.
    EXPECT_EQ(RawStatusLine(server->port(), "POST /iiif/3/large.cal/info.json HTTP/1.1\r\nHost: h\r\n"
                                            "Content-Length: 0\r\n\r\n"),
              "HTTP/1.1 405 Method Not Allowed");
}

// Every entry made here gets 404 for both info.json and pictures. The linked and hidden files hold
// a valid sheet, so the refusal cannot come from their contents.
TEST_F(Serve, NothingOutsideTheRootNorThroughLinksNorButRegularFiles)
{
    TempDir outside;
    const auto cals = CalsWithOrientation(*stored, 1, outside.file("scratch.tif"));
    WriteFileBytes(outside.file("secret.cal"), {cals.begin(), cals.end()});
    mkdir(outside.file("folder").c_str(), 0755);
    WriteFileBytes(outside.file("folder/s.cal"), {cals.begin(), cals.end()});
    ASSERT_EQ(symlink(outside.file("secret.cal").c_str(), (root + "/link-out.cal").c_str()), 0);
    // This link stays inside the root and is still refused: links are turned away as such,
    // wherever they lead.
    ASSERT_EQ(symlink((root + "/large.cal").c_str(), (root + "/link-in.cal").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("folder").c_str(), (root + "/dirlink").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a server that simply
    // opened it would hang on this request.
    ASSERT_EQ(mkfifo((root + "/fifo.cal").c_str(), 0644), 0);
    // A folder with a sheet's name: the suffix alone must not be enough.
    mkdir((root + "/folder.cal").c_str(), 0755);
    WriteFileBytes(root + "/.hidden.cal", {cals.begin(), cals.end()});
    WriteFileBytes(root + "/notes.txt", {'h', 'i'});
    for (const char *id :
         {"link-out.cal", "link-in.cal", "dirlink%2Fs.cal", "fifo.cal", "folder.cal", ".hidden.cal", "notes.txt"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Fetch(Url(std::string(id) + "/info.json")).status, 404);
        EXPECT_EQ(Fetch(Url(std::string(id) + "/full/max/0/default.png")).status, 404);
    }
    // The root serves the whole suite, so the entries are taken out again; the links especially
    // would point nowhere once the outside folder is gone.
    unlink((root + "/fifo.cal").c_str());
    for (const char *name : {"link-out.cal", "link-in.cal", "dirlink", ".hidden.cal", "notes.txt"})
        unlink((root + "/" + name).c_str());
    rmdir((root + "/folder.cal").c_str());
}

TEST_F(Serve, DamagedSheetAnswers500WithTheReasonAndTheServerGoesOn)
{
    auto cals = CalsWithOrientation(*stored, 1, dir->file("scratch3.tif"));
    // Keeps the first 2048 bytes and a third of what follows: a file of 5048 bytes would shrink to
    // 3048.
    cals.resize(2048 + (cals.size() - 2048) / 3); // the data end early
    WriteFileBytes(root + "/short.cal", {cals.begin(), cals.end()});
    WriteFileBytes(root + "/garbage.cal", std::vector<unsigned char>(3000, 'x'));
    // check's words for it: "cals: PATH: data ends at row N of M [data-short]".
    const ToolResult check = RunCals({"check", root + "/short.cal"});
    // Cuts the reason out of the tool's message: "short.cal: " is 11 characters long, and the
    // reason runs from there to the space before the bracket.
    const std::size_t from = check.err.find("short.cal: ") + 11, to = check.err.find(" [", from);
    const std::string reason = check.err.substr(from, to - from);
    // Guards the cut above; without the word "row" the text is not the expected reason, and
    // comparing it with the reply would mean nothing.
    ASSERT_NE(reason.find("row"), std::string::npos) << check.err;
    // The second round shows that a sheet which failed once fails again with the same words, and
    // that others are still served in between.
    for (int round = 0; round < 2; ++round) {
        const Reply reply = Fetch(Url("short.cal/full/max/0/default.png"));
        EXPECT_EQ(reply.status, 500);
        // The reply names the sheet by its id, where the tool's message has the full path, but
        // gives the same reason.
        EXPECT_EQ(reply.body, "short.cal: " + reason + "\n");
        const Reply garbage = Fetch(Url("garbage.cal/info.json"));
        EXPECT_EQ(garbage.status, 500);
        EXPECT_NE(garbage.body.find("garbage.cal: "), std::string::npos) << garbage.body;
        EXPECT_EQ(Fetch(Url("large.cal/full/100,/0/default.jpg")).status, 200);
    }
}

// An overlong request line and overlong headers have statuses of their own, 414 and 431. The
// ordinary request at the end shows that the server still answers afterwards.
TEST_F(Serve, RequestLineAndHeadersAreBounded)
{
    const std::string longPath = "/iiif/3/" + std::string(20000, 'a') + ".cal/info.json";
    EXPECT_EQ(RawStatusLine(server->port(), "GET " + longPath + " HTTP/1.1\r\nHost: h\r\n\r\n"),
              "HTTP/1.1 414 URI Too Long");
    const std::string longHeader = "X-Filler: " + std::string(20000, 'b') + "\r\n";
    EXPECT_EQ(
        RawStatusLine(server->port(), "GET /iiif/3/large.cal/info.json HTTP/1.1\r\nHost: h\r\n" + longHeader + "\r\n"),
        "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_EQ(RawStatusLine(server->port(), "GET /iiif/3/large.cal/info.json HTTP/1.1\r\nHost: h\r\n\r\n"),
              "HTTP/1.1 200 OK");
}

TEST_F(Serve, AccessLogHasALinePerRequestEscaped)
{
    Fetch(Url("large.cal/info.json"));
    // The 0xff byte and the quote are sent raw, to reach the log as a client could put them there.
    EXPECT_EQ(RawStatusLine(server->port(), "GET /iiif/3/odd\xff\"name HTTP/1.1\r\nHost: h\r\n\r\n"),
              "HTTP/1.1 404 Not Found");
    // A line is written once its response has gone: wait for it.
    std::string log;
    // Looks at once, then every 10 ms, for about 5 seconds at most. If the line never comes, the
    // loop ends and the checks below fail with the log printed.
    for (int i = 0; i < 500 && log.find("odd\\xff") == std::string::npos; ++i) {
        if (i)
            usleep(10000);
        const auto bytes = ReadFileBytes(dir->file("access.log"));
        log.assign(bytes.begin(), bytes.end());
    }
    EXPECT_NE(log.find(" 127.0.0.1 GET /iiif/3/large.cal/info.json 200 "), std::string::npos) << log;
    EXPECT_NE(log.find(" GET /iiif/3/odd\\xff\\x22name 404 "), std::string::npos) << log;
    // Finding the escaped form is not enough; the raw byte must be absent from the whole log.
    EXPECT_EQ(log.find("\xff"), std::string::npos);
}

// A connection to the server, left as the test leaves it.
int Connect(uint16_t port)
{
    // Close-on-exec keeps the descriptor out of programs started later, where a copy would hold
    // the connection open after the test closes its own.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed and -1 returned; otherwise the caller owns the descriptor
    // and must close it.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection within the seconds given.
bool ClosedWithin(int fd, int seconds)
{
    pollfd p{fd, POLLIN, 0};
    // Nothing arrived in time, neither data nor an end, so the connection counts as still open.
    if (poll(&p, 1, seconds * 1000) <= 0)
        return false;
    char buffer[4096];
    for (;;) {
        // Data sent before the close is read and dropped, since the end can be seen only after it.
        // Reading without waiting keeps the loop from blocking once the buffer is empty.
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero is an orderly end, and an error other than EAGAIN, such as a reset, also means that
        // the connection is gone.
        if (got == 0 || (got < 0 && errno != EAGAIN))
            return true;
        if (got < 0) {
            // The wait starts afresh after each batch of data, so the seconds bound each silence
            // and not the total.
            if (poll(&p, 1, seconds * 1000) <= 0)
                return false;
        }
    }
}

TEST_F(Serve, HeldOpenAndSlowConnectionsNeitherStopOthersNorStay)
{
    // A server of its own with a 2 second timeout, which keeps the test short and leaves the
    // shared server's connections alone.
    Served quick(root, {"--timeout", "2", "--access-log", "/dev/null"});
    // 500 connections held open: idle, a request line begun, headers begun.
    std::vector<int> held;
    for (int i = 0; i < 500; ++i) {
        const int fd = Connect(quick.port());
        ASSERT_GE(fd, 0);
        if (i % 3 == 1)
            send(fd, "GET /iiif/3/large.cal/inf", 25, MSG_NOSIGNAL);
        else if (i % 3 == 2)
            send(fd, "GET /iiif/3/large.cal/info.json HTTP/1.1\r\nHost: h\r\n", 52, MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // A client that asks for a large picture and never reads it.
    const int stalled = Connect(quick.port());
    const std::string big = "GET /iiif/3/large.cal/full/max/0/default.png HTTP/1.1\r\nHost: h\r\n\r\n";
    // With MSG_NOSIGNAL a closed connection gives an error return, where SIGPIPE would end the
    // whole test program.
    send(stalled, big.data(), big.size(), MSG_NOSIGNAL);
    for (int i = 0; i < 20; ++i) {
        // An ordinary tile at the right edge, 771 - 512 = 259 wide, fetched repeatedly while the
        // other connections are still held.
        const Reply reply = Fetch(quick.url("/iiif/3/large.cal/512,512,259,512/max/0/default.png"));
        ASSERT_EQ(reply.status, 200);
    }
    // Past the timeout the server has let every one of them go.
    int closed = 0;
    for (const int fd : held) {
        // Ten seconds is well beyond the 2 second timeout. The timeouts run side by side, so after
        // the first few connections the rest should already be closed.
        closed += ClosedWithin(fd, 10) ? 1 : 0;
        close(fd);
    }
    EXPECT_EQ(closed, 500);
    close(stalled);
    EXPECT_EQ(Fetch(quick.url("/iiif/3/large.cal/info.json")).status, 200);
    // The server must also stop with result 0 after dropping all those connections.
    EXPECT_EQ(quick.Stop(), 0);
}

TEST_F(Serve, EveryFormatTheToolReadsIsServed)
{
    Bitmap plain = *stored;
    // The files are written while the server runs, so new sheets must be found without a restart.
    WriteTiff(root + "/sheet.tif", plain, {"lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, FILLORDER_MSB2LSB, 16}, 300);
    WritePng(root + "/sheet.png", plain, 1);
    WritePbm(root + "/sheet.pbm", plain);
    // All three files hold the same bitmap in orientation 1, so one expected picture does for
    // each.
    const Grey want = UprightGrey(plain, 1);
    for (const char *id : {"sheet.tif", "sheet.png", "sheet.pbm"}) {
        SCOPED_TRACE(id);
        const Reply reply = Fetch(Url(std::string(id) + "/full/max/0/default.png"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        int depth = 0;
        EXPECT_EQ(DecodePng(reply.body, &depth).pels, want.pels);
    }
}

// The limit counts the sheet's own pels, not the output's: 1203 x 771 is 927,513 and refused,
// although only a picture 100 wide is asked for. 203 x 131 is 26,593 and passes the same server.
TEST_F(Serve, MaxPelsRefusesLargeSheetsBeforeDecoding)
{
    Served limited(root, {"--max-pels", "100000", "--access-log", "/dev/null"});
    const Reply refused = Fetch(limited.url("/iiif/3/large.cal/full/100,/0/default.jpg"));
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("large.cal: "), std::string::npos) << refused.body;
    EXPECT_EQ(Fetch(limited.url("/iiif/3/set%2Fo1.cal/full/100,/0/default.jpg")).status, 200);
}

} // namespace
