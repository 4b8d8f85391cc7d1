// The archive's catalogue: a row per sheet in a SQLite file, with a
// full-text index (FTS5) over its name, text records, check's findings
// and any text read from it, so that a drawing is found by its number or
// its title in milliseconds among hundreds of thousands.
//
// Rows are keyed by the sheet's path below the archive's root ('/'
// between names); each keeps the file's size and modification time, so
// that bringing the catalogue up to date reads only files that changed.
// The catalogue records the root it describes: indexing another root
// into it starts it afresh.
#ifndef QEL_TOOLS_CATALOGUE_CATALOGUE_H
#define QEL_TOOLS_CATALOGUE_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "raster/sheetmeta.h"

struct sqlite3;
struct sqlite3_stmt;

namespace catalogue {

struct SheetRow {
    std::string path;   // below the root: "dwg01/sheet01.cal"
    std::string folder; // its directory below the root: "dwg01"; "" at the root
    int64_t size = 0;
    int64_t mtimeNs = 0;
    std::string format; // the format's name: "cal", "tif", ...
    // Its size, density (one, across: 0 when the sheet does not state
    // it), orientation and text records in header order.
    raster::SheetMeta sheet;
    std::string status;                // "ok", "warning" or "error", as check says
    std::vector<std::string> findings; // "code: words"
    std::string text;                  // words read from the sheet (OCR), if any
};

// The density a row states, in whole pels per inch; 0 when none.
uint32_t RowDpi(const SheetRow &row);

// What tells a changed file from an unchanged one.
struct Stamp {
    int64_t size = 0;
    int64_t mtimeNs = 0;
};

class Catalogue {
public:
    // Opens (create: or makes) the catalogue file; ":memory:" keeps it in
    // memory.  Null with *error when it cannot be opened or is not one.
    static std::unique_ptr<Catalogue> Open(const std::string &file, bool create, std::string *error);
    ~Catalogue();
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    // The root it describes ("" when none yet).
    std::string Root();
    // Records the root; when it differs from the one recorded, every row
    // goes (*emptied says so).
    bool SetRoot(const std::string &root, bool *emptied, std::string *error);

    // Every sheet's stamp, by path.
    std::unordered_map<std::string, Stamp> Stamps();

    // Changes are grouped in transactions: far faster than one each.
    bool Begin(std::string *error);
    bool Commit(std::string *error);
    // Adds or replaces the row of row.path.
    bool Put(const SheetRow &row, std::string *error);
    bool Remove(const std::string &path, std::string *error);
    // Merges the full-text index into one segment, which makes broad
    // queries several times faster; worth it after many changes.
    bool Optimize(std::string *error);

    // The sheets that match an FTS5 query, best first, at most limit.  A
    // query that is not FTS5 syntax ("DWG-1234") is taken as its words
    // each quoted, so that people need not know the syntax.
    bool Search(const std::string &query, std::size_t limit, std::vector<SheetRow> *rows, std::string *error);
    // The sheets directly in a folder ("" the root), in natural order of
    // their names (sheet2 before sheet10: files::NaturalLess, as walks list them).
    std::vector<SheetRow> SheetsIn(const std::string &folder);
    // The folders directly below a folder that hold sheets, at any depth,
    // in natural order.
    std::vector<std::string> FoldersIn(const std::string &folder);
    // One sheet by path: false when there is none.
    bool Find(const std::string &path, SheetRow *row);
    std::size_t Count();

private:
    explicit Catalogue(sqlite3 *db) : db_(db) {}
    bool Exec(const char *sql, std::string *error);
    bool UseLayout(std::string *error);
    bool PrepareWrites(std::string *error);
    bool Step(sqlite3_stmt *statement, std::string *error);
    bool Prepare(sqlite3_stmt **statement, const char *sql, std::string *error);
    bool RunSearch(const std::string &match, std::size_t limit, std::vector<SheetRow> *rows, std::string *error);

    sqlite3 *db_;
    sqlite3_stmt *put_ = nullptr;     // the sheet's row, giving its rowid
    sqlite3_stmt *index_ = nullptr;   // its words
    sqlite3_stmt *unindex_ = nullptr; // its words gone
    sqlite3_stmt *remove_ = nullptr;
};

// The folder part of a path below the root ("a/b/c.cal" -> "a/b").
std::string FolderOf(const std::string &path);

// A sheet's IIIF identifier: its path below the root with every byte but
// unreserved ones percent-encoded, so "/" is "%2F".
std::string IiifId(std::string_view path);
// The path an identifier (or any percent-encoded text) stands for; false
// for a malformed escape or an escaped NUL.
bool DecodeId(std::string_view id, std::string *path);

} // namespace catalogue

#endif
