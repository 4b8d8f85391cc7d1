// The archive's pages, search, presentation resources and downloads.

#include "serve/archiveservice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "catalogue/presentation.h"
#include "catalogue/sheetjson.h"
#include "engine/convertfile.h"
#include "formats/formattable.h"
#include "webassets.h"

namespace serve {

namespace {

// Answers the archive's web requests: pages and their assets, catalogue searches, facts about a
// sheet, IIIF presentation documents and file downloads. Routes ties each path to a handler, which
// takes its id or query from the request and refuses a bad one with a plain text error. Pages and
// assets come from the built-in web assets and JSON answers from the catalogue, all as a body in
// memory. Download instead opens the stored sheet, converts it if another format is asked for, and
// answers with an open descriptor and a size.
constexpr const char *PresentationContext = "http://iiif.io/api/presentation/3/context.json";

// The pages run only their own files: scripts and styles from the server,
// pictures from the server or made in the page (the viewer's canvas).
constexpr const char *PagePolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'";

// Bytes that are not valid UTF-8 are replaced in the output; with the library's default handler
// dump would throw on them. The indent of -1 keeps the JSON on one line.
HttpResponse Json(const nlohmann::json &body, const char *type = "application/json")
{
    HttpResponse response;
    response.headers.emplace_back("Content-Type", type);
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return response;
}

// The id after a route's prefix, decoded and of the form of a path below
// the root; false when it is not one.
bool IdAfter(const HttpRequest &request, std::string_view prefix, std::string *id)
{
    // The path must start with prefix, which the routes below ensure; substr throws when the path
    // is shorter. The slash test sees the text before decoding, while the form test sees the
    // decoded id.
    const std::string_view rest = std::string_view(request.path).substr(prefix.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos && DecodeId(rest, id) && IsSheetIdForm(*id);
}

// Media types of the download formats.
const char *DownloadType(Format format)
{
    switch (format) {
    case Format::Tiff:
        return "image/tiff";
    case Format::Pdf:
        return "application/pdf";
    default:
        return "application/octet-stream";
    }
}

// A file name for Content-Disposition: ASCII letters, digits and a few
// marks kept, anything else '_', so that no header can be forged.
std::string SafeFileName(const std::string &path, const std::string &extension)
{
    // For "drawings/plan 7.v2.cal" and "pdf" the result is "plan_7.v2.pdf": the folder and the
    // last extension go, and the space becomes '_'. A dot in first place is not taken for the
    // start of an extension, so ".cal" keeps its name.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    for (char &c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            c = '_';
    }
    return (name.empty() ? "sheet" : name) + "." + extension;
}

} // namespace

bool FormDecode(const std::string &text, std::string *out)
{
    std::string spaced = text;
    // Plus signs become spaces before DecodeId runs, so a plus that the decoding itself yields
    // stays a plus.
    for (char &c : spaced) {
        if (c == '+')
            c = ' ';
    }
    return DecodeId(spaced, out);
}

std::vector<Route> ArchiveService::Routes()
{
    // The flag is true for paths taken whole and false where the handler reads on after the
    // prefix. Those handlers repeat the prefix or its length, so a changed path must be changed
    // there too. The lambdas hold this, so the service must outlive its routes.
    return {
        {"/", true, [this](const HttpRequest &) { return Page("index.html"); }},
        {"/view/", false, [this](const HttpRequest &r) { return View(r); }},
        {"/assets/", false, [this](const HttpRequest &r) { return Asset(r); }},
        {"/search", true, [this](const HttpRequest &r) { return Search(r); }},
        {"/api/sheet/", false, [this](const HttpRequest &r) { return SheetFacts(r); }},
        {"/iiif/collection/", false, [this](const HttpRequest &r) { return Presentation(r, false); }},
        {"/iiif/manifest/", false, [this](const HttpRequest &r) { return Presentation(r, true); }},
        {"/download/", false, [this](const HttpRequest &r) { return Download(r); }},
    };
}

HttpResponse ArchiveService::Page(const char *name) const
{
    // The name must be that of a built-in asset, as the result is used without a test; the callers
    // pass fixed names.
    const web::WebAsset *asset = web::FindWebAsset(name);
    HttpResponse response;
    response.headers.emplace_back("Content-Type", std::string(asset->type));
    response.headers.emplace_back("Content-Security-Policy", PagePolicy);
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.body = asset->bytes;
    return response;
}

HttpResponse ArchiveService::View(const HttpRequest &request)
{
    std::string id;
    catalogue::SheetRow row;
    // The row itself is not used: the lookup only makes an unknown id a 404, and the same page
    // goes out for every sheet found.
    if (!IdAfter(request, "/view/", &id) || !catalogue_.Find(id, &row))
        return HttpResponse::Text(404, "no sheet of the catalogue has that id");
    return Page("view.html");
}

HttpResponse ArchiveService::Asset(const HttpRequest &request) const
{
    // 8 is the length of "/assets/".
    const web::WebAsset *asset = web::FindWebAsset(std::string_view(request.path).substr(8));
    // HTML is refused here because pages go out through Page, which adds the content security
    // policy.
    if (asset == nullptr || asset->name.ends_with(".html"))
        return HttpResponse::Text(404, "no such file");
    HttpResponse response;
    response.headers.emplace_back("Content-Type", std::string(asset->type));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Assets may be reused for an hour without asking again, so a browser can pair a fresh page
    // with older scripts for that long.
    response.headers.emplace_back("Cache-Control", "public, max-age=3600");
    response.body = asset->bytes;
    return response;
}

HttpResponse ArchiveService::Search(const HttpRequest &request)
{
    const auto q = request.query.find("q");
    std::string query, limitText = "50";
    // A missing, undecodable or blank query gets the same answer. The length limit below counts
    // decoded bytes.
    if (q == request.query.end() || !FormDecode(q->second, &query) ||
        query.find_first_not_of(" \t") == std::string::npos)
        return HttpResponse::Text(400, "give the query as ?q=");
    if (query.size() > 1000)
        return HttpResponse::Text(400, "the query is longer than 1000 bytes");
    if (const auto l = request.query.find("limit"); l != request.query.end())
        limitText = l->second;
    char *end = nullptr;
    const long limit = std::strtol(limitText.c_str(), &end, 10);
    // The test of *end refuses trailing text such as "50x". A number too large for long comes back
    // from strtol as LONG_MAX and fails the upper bound.
    if (limitText.empty() || *end != '\0' || limit < 1 || limit > 1000)
        return HttpResponse::Text(400, "limit takes a number from 1 to 1000");
    std::vector<catalogue::SheetRow> rows;
    std::string error;
    if (!catalogue_.Search(query, static_cast<std::size_t>(limit), &rows, &error))
        return HttpResponse::Text(400, "the query cannot be read: " + error);
    nlohmann::json results = nlohmann::json::array();
    for (const catalogue::SheetRow &row : rows)
        results.push_back(catalogue::SheetJson(row));
    // Each inner pair starts with a string, so the library builds an object here and not an array
    // of arrays.
    return Json({{"query", query}, {"results", std::move(results)}});
}

HttpResponse ArchiveService::SheetFacts(const HttpRequest &request)
{
    std::string id;
    catalogue::SheetRow row;
    if (!IdAfter(request, "/api/sheet/", &id) || !catalogue_.Find(id, &row))
        return HttpResponse::Text(404, "no sheet of the catalogue has that id");
    return Json(catalogue::SheetJson(row));
}

HttpResponse ArchiveService::Presentation(const HttpRequest &request, bool manifest)
{
    const std::string_view prefix = manifest ? "/iiif/manifest/" : "/iiif/collection/";
    const std::string_view rest = std::string_view(request.path).substr(prefix.size());
    // An empty rest is not refused here; FolderOfId decides what it means.
    const std::optional<std::string> folder =
        rest.find('/') == std::string_view::npos ? catalogue::FolderOfId(std::string(rest)) : std::nullopt;
    if (!folder)
        return HttpResponse::Text(404, "no folder has that id");
    const std::string base = baseUrl_(request);
    const std::optional<nlohmann::json> body = manifest ? catalogue::ManifestJson(catalogue_, *folder, base)
                                                        : catalogue::CollectionJson(catalogue_, *folder, base);
    if (!body)
        return HttpResponse::Text(404, manifest ? "that folder holds no sheets" : "no folder has that id");
    // Linked data with the profile for those who ask for it.
    const bool linkedData = request.Header("accept").find("application/ld+json") != std::string::npos;
    const std::string type = linkedData ? std::string("application/ld+json;profile=\"") + PresentationContext + "\""
                                        : std::string("application/json");
    return Json(*body, type.c_str());
}

HttpResponse ArchiveService::Download(const HttpRequest &request)
{
    const std::string_view rest = std::string_view(request.path).substr(10);
    // The last dot parts id and format, so the id may hold dots itself: "/download/a.cal.pdf" asks
    // for sheet "a.cal" as PDF. 10 is the length of "/download/".
    const std::size_t dot = rest.rfind('.');
    std::string id;
    if (dot == std::string_view::npos || rest.find('/') != std::string_view::npos ||
        !DecodeId(rest.substr(0, dot), &id) || !IsSheetIdForm(id))
        return HttpResponse::Text(404, "no sheet is served at that path");
    const std::string extension(rest.substr(dot + 1));
    const FormatRow *to = FormatByName(extension);
    // The format table may know a name that is not offered for download, so the three formats are
    // tested one by one.
    if (to == nullptr || (to->id != Format::Cals && to->id != Format::Tiff && to->id != Format::Pdf))
        return HttpResponse::Text(404, "sheets are downloaded as .cal, .tif or .pdf");
    FileIdentity identity;
    const int fd = sheets_.OpenSheet(id, &identity);
    struct stat st;
    if (fd < 0)
        return HttpResponse::Text(404, "no sheet is served at that id");
    // The descriptor still belongs to this method here, so it is closed by hand.
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return HttpResponse::Text(500, "the sheet cannot be read");
    }
    InputFile input;
    // From here on fd is left to input: no later path closes it, and a response that sends the
    // file itself gets a duplicate.
    AdoptInput(id, fd, static_cast<uint64_t>(st.st_size), &input);
    HttpResponse response;
    response.headers.emplace_back("Content-Type", DownloadType(to->id));
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + SafeFileName(id, to->name) + "\"");
    response.headers.emplace_back("Cache-Control", "no-cache");
    // Formats are compared by the address of their table row, so both lookups must return rows of
    // the same table.
    if (&FormatOfInput(input) == to) { // the file as it stands
        // The duplicate shares its file position with fd, so it is set back to the start before it
        // is handed over.
        response.fd = ::dup(fd);
        response.fileSize = static_cast<uint64_t>(st.st_size);
        if (response.fd < 0)
            return HttpResponse::Text(500, "the sheet cannot be read");
        ::lseek(response.fd, 0, SEEK_SET);
        return response;
    }
    // Converted into a private directory, opened, and unlinked at once, so
    // nothing is left behind whatever happens to the response.
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/cals-download-XXXXXX";
    // mkdtemp writes the final name over the X's in dir, so the output path can be built only
    // after it.
    if (::mkdtemp(dir.data()) == nullptr)
        return HttpResponse::Text(500, "no room to convert the sheet");
    const std::string output = dir + "/sheet." + to->name;
    ConvertOptions options;
    options.maxPels = maxPels_;
    Failure failure;
    const bool converted = ConvertOne(driver_, input, output, *to, options, &failure);
    // The file must be opened before it is unlinked: the open descriptor keeps its data readable
    // once the name is gone. Both removals run whether or not the conversion worked, and the
    // failure is reported only after them.
    const int out = converted ? ::open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    ::unlink(output.c_str());
    ::rmdir(dir.c_str());
    if (!converted)
        return HttpResponse::Text(500, "the sheet cannot be converted: " + failure.what);
    // st is filled anew here, so the size sent below is that of the converted file and not of the
    // stored sheet.
    if (out < 0 || ::fstat(out, &st) != 0) {
        if (out >= 0)
            ::close(out);
        return HttpResponse::Text(500, "the converted sheet cannot be read");
    }
    // The response takes the descriptor over, so it is not closed here.
    response.fd = out;
    response.fileSize = static_cast<uint64_t>(st.st_size);
    return response;
}

} // namespace serve
