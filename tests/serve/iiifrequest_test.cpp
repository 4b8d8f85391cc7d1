// The IIIF request parser and resolver against a table of every form.

#include <gtest/gtest.h>

#include "serve/iiifrequest.h"

namespace {

// Runs image request paths through the parser, the resolver and the canonical writer, with one
// table as the source of inputs and expected results. The first test splits each path into its
// four parts, resolves it against the row's picture size and compares either the refusal or the
// full plan. The second feeds the canonical paths of the resolved rows back through the same steps
// and expects them unchanged. A new form therefore needs only a new row, and both tests pick it
// up.
struct Case {
    const char *path; // region/size/rotation/quality.format
    uint32_t width, height;
    // 400 marks a request that is malformed or does not fit the picture; 501 marks one that is
    // understood but not offered, such as rotation 45 or format webp.
    int status; // 200 resolved, else the error's
    // Resolved: region and output size, and the canonical form.
    uint32_t x, y, w, h, outW, outH;
    // The whole picture is written "full", an output as large as its region "max", and an enlarged
    // one gets "^". So "full/max" on 4000 x 2000, held to 2000 x 1000 by the area limit, becomes
    // "full/2000,1000". Refused rows leave it empty, and neither test reads it there.
    const char *canonical;
};

// A picture of 1000 x 600, limits 2,000,000 pels.
const Case Cases[] = {
    {"full/max/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/0/default.jpg"},
    {"square/max/0/default.jpg", 1000, 600, 200, 200, 0, 600, 600, 600, 600, "200,0,600,600/max/0/default.jpg"},
    {"square/max/0/default.jpg", 600, 1001, 200, 0, 200, 600, 600, 600, 600, "0,200,600,600/max/0/default.jpg"},
    {"10,20,30,40/max/0/gray.png", 1000, 600, 200, 10, 20, 30, 40, 30, 40, "10,20,30,40/max/0/gray.png"},
    // Clipped at the picture's edge.
    {"900,500,300,300/max/0/default.jpg", 1000, 600, 200, 900, 500, 100, 100, 100, 100,
     "900,500,100,100/max/0/default.jpg"},
    {"pct:10,10,50,50/max/0/default.jpg", 1000, 600, 200, 100, 60, 500, 300, 500, 300,
     "100,60,500,300/max/0/default.jpg"},
    {"pct:0,0,100,100/max/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/0/default.jpg"},
    {"full/500,/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 500, 300, "full/500,300/0/default.jpg"},
    {"full/,300/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 500, 300, "full/500,300/0/default.jpg"},
    {"full/pct:25/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 250, 150, "full/250,150/0/default.jpg"},
    {"full/200,100/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 200, 100, "full/200,100/0/default.jpg"},
    {"full/!200,200/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 200, 120, "full/200,120/0/default.jpg"},
    {"full/!5000,5000/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/0/default.jpg"},
    {"full/^!1500,1500/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1500, 900, "full/^1500,900/0/default.jpg"},
    {"full/^1500,/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1500, 900, "full/^1500,900/0/default.jpg"},
    {"full/^,900/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1500, 900, "full/^1500,900/0/default.jpg"},
    {"full/^pct:150/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1500, 900, "full/^1500,900/0/default.jpg"},
    {"full/^1200,700/0/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1200, 700, "full/^1200,700/0/default.jpg"},
    // max within the limits: the largest size the area allows.
    {"full/max/0/default.jpg", 4000, 2000, 200, 0, 0, 4000, 2000, 2000, 1000, "full/2000,1000/0/default.jpg"},
    {"full/^max/0/default.jpg", 100, 50, 200, 0, 0, 100, 50, 2000, 1000, "full/^2000,1000/0/default.jpg"},
    {"full/max/90/default.jpg", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/90/default.jpg"},
    {"full/max/!180/bitonal.tif", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/!180/bitonal.tif"},
    {"full/max/!0/default.png", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/!0/default.png"},
    {"full/max/270.0/default.png", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/270/default.png"},
    {"full/max/360/default.png", 1000, 600, 200, 0, 0, 1000, 600, 1000, 600, "full/max/0/default.png"},

    // Refused.
    {"whole/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"1,2,3/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"1,2,3,4,5/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"-1,2,3,4/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"0,0,0,10/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"1000,0,10,10/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"0,600,10,10/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"pct:0,0,101,10/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"pct:0,0,1.,10/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"pct:0,0,0.01,0.01/max/0/default.jpg", 1000, 600, 200, 0, 0, 1, 1, 1, 1, "0,0,1,1/max/0/default.jpg"},
    {"1234567890,0,1,1/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {" 1,0,1,1/max/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/1500,/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/,601/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/pct:101/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/pct:0/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/1001,600/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/0,/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/,/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/!100,/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/^3000,3000/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""}, // over the area
    {"full/maximum/0/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/45/default.jpg", 1000, 600, 501, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/22.5/default.jpg", 1000, 600, 501, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/361/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/-90/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/!/default.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/0/color.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/0/grey.jpg", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/0/default", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/0/default.webp", 1000, 600, 501, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/0/default.bmp", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
    {"full/max/0/default.JPG", 1000, 600, 400, 0, 0, 0, 0, 0, 0, ""},
};

TEST(IiifRequest, EveryFormResolvesOrIsRefusedWithItsStatus)
{
    for (const Case &c : Cases) {
        // The picture size belongs in the trace because the same path occurs with different
        // pictures, as "square/max" does.
        SCOPED_TRACE(std::string(c.path) + " on " + std::to_string(c.width) + " x " + std::to_string(c.height));
        std::string parts[4];
        std::string rest = c.path;
        // Cuts at the first three slashes and leaves the rest as quality and format, so each row's
        // path must hold exactly three. "full/!200,200/0/default.jpg" gives "full", "!200,200",
        // "0" and "default.jpg".
        for (int i = 0; i < 3; ++i) {
            const std::size_t slash = rest.find('/');
            parts[i] = rest.substr(0, slash);
            rest = rest.substr(slash + 1);
        }
        parts[3] = rest;
        iiif::ImageRequest request;
        iiif::RequestError error;
        iiif::ImagePlan plan;
        // Resolving is skipped when parsing fails, so the error comes from the first step that
        // refused. The first limit is the area in pels; the two zeros hold back none of the rows,
        // whose outputs reach 2000 x 1000.
        const bool ok = iiif::ParseImageRequest(parts[0], parts[1], parts[2], parts[3], &request, &error) &&
                        iiif::ResolveRequest(request, c.width, c.height, {2000000, 0, 0}, &plan, &error);
        if (c.status != 200) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.status, c.status);
            // A refusal must carry a reason as well as a status, since the status alone does not
            // tell a bad region from a bad size.
            EXPECT_FALSE(error.reason.empty());
            // A refused request has no plan to compare; the zeros in its row only fill the
            // columns.
            continue;
        }
        ASSERT_TRUE(ok) << error.reason;
        // The region is expected after clipping and rounding. "square" on 600 x 1001 starts at
        // (1001 - 600) / 2 = 200.5, taken down to 200; "900,500,300,300" on 1000 x 600 keeps 100 x
        // 100; and 0.01 percent of 1000, a tenth of a pel, still yields 1.
        EXPECT_EQ(plan.x, c.x);
        EXPECT_EQ(plan.y, c.y);
        EXPECT_EQ(plan.w, c.w);
        EXPECT_EQ(plan.h, c.h);
        // The size before any rotation. For "!200,200" on 1000 x 600 the smaller ratio, 200 /
        // 1000, rules, which gives 200 x 120.
        EXPECT_EQ(plan.outWidth, c.outW);
        EXPECT_EQ(plan.outHeight, c.outH);
        EXPECT_EQ(iiif::CanonicalPath(plan, c.width, c.height), c.canonical);
    }
}

// The canonical form has to be a fixed point. If it resolved to some other form, one picture would
// have several canonical addresses.
TEST(IiifRequest, CanonicalFormResolvesToItself)
{
    for (const Case &c : Cases) {
        if (c.status != 200)
            continue;
        SCOPED_TRACE(c.canonical);
        std::string parts[4], rest = c.canonical;
        for (int i = 0; i < 3; ++i) {
            const std::size_t slash = rest.find('/');
            parts[i] = rest.substr(0, slash);
            rest = rest.substr(slash + 1);
        }
        parts[3] = rest;
        iiif::ImageRequest request;
        iiif::RequestError error;
        iiif::ImagePlan plan;
        // The picture size and limits must be those of the first test, because "max" and
        // "^1500,900" mean something only against them.
        ASSERT_TRUE(iiif::ParseImageRequest(parts[0], parts[1], parts[2], parts[3], &request, &error) &&
                    iiif::ResolveRequest(request, c.width, c.height, {2000000, 0, 0}, &plan, &error))
            << error.reason;
        EXPECT_EQ(iiif::CanonicalPath(plan, c.width, c.height), c.canonical);
    }
}

} // namespace
