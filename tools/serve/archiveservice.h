// The archive for people and for IIIF viewers, beside the image service:
// the pages (folders and search on "/", a sheet's viewer on /view/{id}),
// their files, the catalogue's search as JSON, a sheet's facts, IIIF
// Presentation 3.0 collections and manifests of the folders, and each
// sheet downloaded as CALS, TIFF or PDF.
//
//   /                          the archive's page
//   /view/{id}                 a sheet in its viewer
//   /assets/{name}             the pages' files (built into the binary)
//   /search?q=QUERY&limit=N    {"results": [...]}, FTS5 syntax
//   /api/sheet/{id}            a sheet's path, facts, records and findings
//   /iiif/collection/{folder}  a folder's sub-folders and manifest ("top": the root)
//   /iiif/manifest/{folder}    a Canvas per sheet of the folder
//   /download/{id}.{cal|tif|pdf}
//
// {id} is a sheet's path below the root with "/" written "%2F"; {folder}
// the same of a folder.  Everything is read-only.
#ifndef QEL_TOOLS_SERVE_ARCHIVESERVICE_H
#define QEL_TOOLS_SERVE_ARCHIVESERVICE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calsio/drivermodule.h"
#include "catalogue/catalogue.h"
#include "serve/httpserver.h"
#include "serve/sheetpath.h"

namespace serve {

class ArchiveService {
public:
    // baseUrl gives what absolute URLs start with for a request, as the
    // image service makes its ids.
    ArchiveService(catalogue::Catalogue &catalogue, const SheetRoot &sheets, const DriverModule &driver,
                   std::function<std::string(const HttpRequest &)> baseUrl, uint64_t maxPels)
        : catalogue_(catalogue), sheets_(sheets), driver_(driver), baseUrl_(std::move(baseUrl)), maxPels_(maxPels)
    {
    }
    // The rows this service adds to the route table.
    std::vector<Route> Routes();

private:
    HttpResponse Page(const char *name) const;
    HttpResponse View(const HttpRequest &request);
    HttpResponse Asset(const HttpRequest &request) const;
    HttpResponse Search(const HttpRequest &request);
    HttpResponse SheetFacts(const HttpRequest &request);
    HttpResponse Presentation(const HttpRequest &request, bool manifest);
    HttpResponse Download(const HttpRequest &request);

    catalogue::Catalogue &catalogue_;
    const SheetRoot &sheets_;
    const DriverModule &driver_;
    std::function<std::string(const HttpRequest &)> baseUrl_;
    uint64_t maxPels_;
};

// A query parameter's value as sent ("a+b%2Fc"): '+' a space, %XX decoded;
// false for a malformed escape.
bool FormDecode(const std::string &text, std::string *out);

} // namespace serve

#endif
