// The XMP packet and the output intent's ICC profile of PDF/A-1b documents.
#include "pdfarchive.h"

#include "raster/xmltext.h"

#include <lcms2.h>

#include <ctime>
#include <memory>

namespace raster {
namespace {

std::tm Utc(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

std::string Formatted(int64_t seconds, const char *format)
{
    const std::tm tm = Utc(seconds);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, format, &tm);
    return std::string(text, n);
}

// An ICC profile's header: 128 bytes, its date and time of making at
// offset 24 as six big-endian 16-bit numbers (year, month, day, hour,
// minute, second, UTC).  liblcms2 writes the clock time there; the
// document's own date goes there instead, so that a document made again
// from the same sheets at the same stated time is the same bytes.
constexpr std::size_t kIccHeaderBytes = 128;
constexpr std::size_t kIccDateAt = 24;

void StampIccDate(int64_t created, std::string *profile)
{
    const std::tm tm = Utc(created >= 0 ? created : 0);
    const int fields[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (std::size_t i = 0; i < 6; ++i) {
        (*profile)[kIccDateAt + 2 * i] = static_cast<char>((fields[i] >> 8) & 0xFF);
        (*profile)[kIccDateAt + 2 * i + 1] = static_cast<char>(fields[i] & 0xFF);
    }
}

// One rdf:Description per schema, each with its own namespace.
std::string Description(const char *prefix, const char *uri, const std::string &body)
{
    return std::string("  <rdf:Description rdf:about=\"\" xmlns:") + prefix + "=\"" + uri + "\">\n" + body +
           "  </rdf:Description>\n";
}

std::string Simple(const char *name, const std::string &value)
{
    return value.empty() ? std::string() : std::string("   <") + name + ">" + XmlEscaped(value) + "</" + name + ">\n";
}

std::string Alternative(const char *name, const std::string &value)
{
    return value.empty() ? std::string()
                         : std::string("   <") + name + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
                               XmlEscaped(value) + "</rdf:li></rdf:Alt></" + name + ">\n";
}

struct ProfileCloser {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};

} // namespace

std::string InfoSafe(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c >= 0x20 ? c != 0x7f : c == '\t' || c == '\n')
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence (no overlong forms, no surrogates) stays.
        const int more = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
        uint32_t value = c & (0x3f >> more);
        bool whole = more > 0 && i + static_cast<std::size_t>(more) < text.size();
        for (int k = 1; whole && k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            whole = (next & 0xc0) == 0x80;
            value = (value << 6) | (next & 0x3f);
        }
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (whole && value >= least[more] && value <= 0x10ffff && (value < 0xd800 || value >= 0xe000) &&
            !(value >= 0x80 && value < 0xa0)) {
            out.append(text, i, static_cast<std::size_t>(more) + 1);
            i += static_cast<std::size_t>(more) + 1;
            continue;
        }
        // Any other byte is taken as Latin-1, as older headers hold text;
        // its C1 controls are left out.
        if (c >= 0xa0) {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
        ++i;
    }
    return out;
}

std::string PdfDate(int64_t seconds)
{
    return Formatted(seconds, "D:%Y%m%d%H%M%SZ");
}
std::string XmpDate(int64_t seconds)
{
    return Formatted(seconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string XmpPacket(const PdfInfoText &info)
{
    std::string body = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                       " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    std::string dc = "   <dc:format>application/pdf</dc:format>\n" + Alternative("dc:title", info.title);
    if (!info.author.empty())
        dc += "   <dc:creator><rdf:Seq><rdf:li>" + XmlEscaped(info.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
    dc += Alternative("dc:description", info.subject);
    body += Description("dc", "http://purl.org/dc/elements/1.1/", dc);
    body += Description("pdf", "http://ns.adobe.com/pdf/1.3/",
                        Simple("pdf:Keywords", info.keywords) + Simple("pdf:Producer", info.producer));
    std::string xmp = Simple("xmp:CreatorTool", info.creator);
    if (info.created >= 0)
        xmp += Simple("xmp:CreateDate", XmpDate(info.created));
    if (!xmp.empty())
        body += Description("xmp", "http://ns.adobe.com/xap/1.0/", xmp);
    if (info.archival)
        body += Description("pdfaid", "http://www.aiim.org/pdfa/ns/id/",
                            "   <pdfaid:part>1</pdfaid:part>\n   <pdfaid:conformance>B</pdfaid:conformance>\n");
    body += " </rdf:RDF>\n</x:xmpmeta>\n";
    // Room for an editor to grow the packet without moving the file.
    for (int i = 0; i < 20; ++i)
        body += std::string(99, ' ') + "\n";
    body += "<?xpacket end=\"w\"?>";
    return body;
}

std::string GreyIccProfile(int64_t created, std::string *error)
{
    // A display profile: D50 white, one gamma 2.2 curve (a single number in
    // a version 2 profile, so the profile is a few hundred bytes).
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    std::unique_ptr<void, ProfileCloser> profile(gamma != nullptr ? cmsCreateGrayProfile(cmsD50_xyY(), gamma)
                                                                  : nullptr);
    if (gamma != nullptr)
        cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    if (profile != nullptr) {
        cmsSetProfileVersion(profile.get(), 2.1);
        if (cmsSaveProfileToMem(profile.get(), nullptr, &size) && size > 0) {
            std::string bytes(size, '\0');
            if (cmsSaveProfileToMem(profile.get(), bytes.data(), &size) && size >= kIccHeaderBytes) {
                StampIccDate(created, &bytes);
                return bytes;
            }
        }
    }
    *error = "cannot make the grey profile of the output intent";
    return {};
}

} // namespace raster
