// The pages' files as built into the binary: each one there, byte for
// byte, with the media type a browser needs to run or show it.
#include "webassets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebAssets, EveryFileIsBuiltInWithItsType)
{
    struct Case {
        const char *name;
        const char *type;
        std::string source;
    };
    const std::string web = QEL_SOURCE_DIR "/tools/web/assets/";
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8", web + "index.html"},
        {"view.html", "text/html; charset=utf-8", web + "view.html"},
        {"app.js", "text/javascript; charset=utf-8", web + "app.js"},
        {"style.css", "text/css; charset=utf-8", web + "style.css"},
        {"openseadragon.min.js", "text/javascript; charset=utf-8",
         QEL_VIEWER_SCRIPT}, // unpacked from third_party/openseadragon
    };
    EXPECT_EQ(web::WebAssets().size(), std::size(cases));
    for (const Case &c : cases) {
        const web::WebAsset *asset = web::FindWebAsset(c.name);
        ASSERT_NE(asset, nullptr) << c.name;
        EXPECT_EQ(asset->type, c.type) << c.name;
        const std::string bytes = ReadFile(c.source);
        ASSERT_FALSE(bytes.empty()) << c.source;
        EXPECT_TRUE(asset->bytes == bytes) << c.name << " differs from " << c.source;
    }
    EXPECT_EQ(web::FindWebAsset("../cals"), nullptr);
    EXPECT_EQ(web::FindWebAsset(""), nullptr);
}

} // namespace
