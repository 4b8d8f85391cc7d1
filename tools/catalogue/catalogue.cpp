// The catalogue over SQLite: a table of sheets and an external-content
// FTS5 index kept in step with it by triggers.

#include "catalogue/catalogue.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "calsio/pagefacts.h"
#include "formats/rasterfacts.h"
#include "walk.h"

namespace catalogue {

// Keeps one row per drawing file in SQLite, with a full-text index beside it for searching.
// Catalogue::Open sets up the tables and compares the stored layout before anything else may use
// them. Put and Remove change the sheets table first and then the index row with the same rowid,
// so the two stay in step; callers can group such writes between Begin and Commit. Search asks the
// index and joins back to the sheets, while the folder listings read the sheets alone. The last
// functions turn paths into URL identifiers and back.
uint32_t RowDpi(const SheetRow &row)
{
    return RoundDpi(row.sheet.dpiX);
}

namespace {

// The layout: a table of sheets, and a full-text table beside it with the
// same rowids, a column for the name, one for each text record (so that
// "figid: bracket" searches one record), the findings and the sheet's own
// text.  The catalogue is a cache of what the files say: a file made with
// another layout is emptied and made again rather than migrated.
constexpr const char *Pragmas = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";

// Runs at every open, hence IF NOT EXISTS. Put's upsert depends on path being UNIQUE, and the
// index rows depend on rowid being a declared key, which SQLite keeps stable. The records and
// findings columns hold JSON arrays. The index on folder serves SheetsIn and FoldersIn.
constexpr const char *SheetTable = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sheets(
  rowid INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  folder TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  format TEXT NOT NULL,
  width INTEGER NOT NULL,
  length INTEGER NOT NULL,
  dpi INTEGER NOT NULL,
  orientation INTEGER NOT NULL,
  records TEXT NOT NULL,
  status TEXT NOT NULL,
  findings TEXT NOT NULL,
  body TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS sheets_folder ON sheets(folder, path);
)sql";

// The text records' keywords, from the header record table.
std::vector<std::string> RecordColumns()
{
    // This order fixes the columns of the full-text table, the weights in Ranking and the
    // parameter numbers in PrepareWrites and Put, so all of them must take it from here.
    std::vector<std::string> columns;
    for (const CalsRecord &row : CalsRecords) {
        if (row.kind == CalsValueKind::Text)
            columns.emplace_back(row.keyword);
    }
    return columns;
}

// The index keeps its own copy of the text: the name, the records, the findings and the body, in
// that order. The tokenizer drops accents, so "e" finds "é", and prefix='2 3' adds indexes that
// speed up searches such as "br*".
std::string TextTable()
{
    std::string sql = "CREATE VIRTUAL TABLE IF NOT EXISTS sheets_text USING fts5(name";
    for (const std::string &column : RecordColumns())
        sql += ", " + column;
    return sql + ", findings, body, tokenize='unicode61 remove_diacritics 2', prefix='2 3');";
}

// The string UseLayout stores and compares. It contains the whole table definition, so a new
// keyword or another tokenizer gives a different layout.
std::string Layout()
{
    return "3 " + TextTable();
}

// The most matches a search ranks.
constexpr int RankedMatches = 5000;

// bm25's weights: a record's words count most, then the name.
std::string Ranking()
{
    std::string weights = "bm25(4.0";
    // Weights go by position, one for each column of TextTable; one too few or too many here would
    // shift the weights of the columns after it.
    for (std::size_t i = 0; i < RecordColumns().size(); ++i)
        weights += ", 8.0";
    return weights + ", 1.0, 1.0)";
}

// RowFrom reads these by position, from 0 for path to 12 for body, so the two must change
// together.
constexpr const char *SheetColumns =
    "sheets.path, sheets.folder, sheets.size, sheets.mtime_ns, sheets.format, sheets.width, sheets.length, "
    "sheets.dpi, sheets.orientation, sheets.records, sheets.status, sheets.findings, sheets.body";

// Frees a statement however the scope ends.
struct Statement {
    // Null until prepared, and finalizing null does nothing, so a failed prepare needs no special
    // care.
    sqlite3_stmt *s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

std::string Text(sqlite3_stmt *s, int column)
{
    // SQLite's pointer lasts only until the next step, reset or finalize, so the text is copied; a
    // NULL column reads as an empty string.
    const unsigned char *text = sqlite3_column_text(s, column);
    return text ? reinterpret_cast<const char *>(text) : "";
}

// A row in the order of SheetColumns.
SheetRow RowFrom(sqlite3_stmt *s)
{
    SheetRow row;
    row.path = Text(s, 0);
    row.folder = Text(s, 1);
    row.size = sqlite3_column_int64(s, 2);
    row.mtimeNs = sqlite3_column_int64(s, 3);
    row.format = Text(s, 4);
    row.sheet.width = static_cast<uint32_t>(sqlite3_column_int64(s, 5));
    row.sheet.length = static_cast<uint32_t>(sqlite3_column_int64(s, 6));
    // One density is stored, the horizontal one rounded by RowDpi, so both axes come back equal
    // whatever the sheet had.
    row.sheet.dpiX = row.sheet.dpiY = static_cast<double>(static_cast<uint32_t>(sqlite3_column_int64(s, 7)));
    // A value no orientation has (a catalogue edited by hand) is the normal page.
    row.sheet.orientation = OrientationFromTiff(sqlite3_column_int(s, 8)).value_or(CalsNormalOrientation);
    // With exceptions off, damaged JSON parses to a discarded value that is not an array, and the
    // row simply comes back without records.
    const nlohmann::json records = nlohmann::json::parse(Text(s, 9), nullptr, false);
    if (records.is_array()) {
        for (const nlohmann::json &pair : records) {
            // The shape is checked first because get would throw on another type.
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
                row.sheet.records.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    row.status = Text(s, 10);
    const nlohmann::json findings = nlohmann::json::parse(Text(s, 11), nullptr, false);
    if (findings.is_array()) {
        for (const nlohmann::json &finding : findings) {
            if (finding.is_string())
                row.findings.push_back(finding.get<std::string>());
        }
    }
    row.text = Text(s, 12);
    return row;
}

// A word FTS5 takes as it stands: letters, digits, '_' and any byte over
// 0x7F.
bool IsBareword(const std::string &word)
{
    for (const char c : word) {
        // A plain char may be negative, so the test for bytes from 0x80 up needs the unsigned
        // value.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!(u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    // An empty word is no bareword, so it would have to be quoted.
    return !word.empty();
}

// A quote inside the word is doubled, as FTS5 strings require: a"b becomes "a""b".
std::string Phrase(const std::string &word)
{
    std::string phrase = "\"";
    for (const char c : word) {
        phrase += c;
        if (c == '"')
            phrase += '"';
    }
    return phrase + "\"";
}

// What people mean by a query that is not FTS5 syntax ("DWG-1234",
// "figid: 4711/2"): each word that FTS5 would not take quoted as a
// phrase, keeping AND, OR, NOT, a column's "name:" and a prefix's '*'.
std::string Quoted(const std::string &query)
{
    std::string out;
    std::size_t at = 0;
    while (at < query.size()) {
        if (query[at] == ' ' || query[at] == '\t' || query[at] == '\n' || query[at] == '\r') {
            ++at;
            continue;
        }
        std::size_t end = at;
        if (query[at] == '"') { // a phrase stands as written
            end = query.find('"', at + 1);
            // A phrase that is never closed runs to the end of the query.
            end = end == std::string::npos ? query.size() : end + 1;
            out += (out.empty() || out.back() == ':' ? "" : " ") + query.substr(at, end - at);
            at = end;
            continue;
        }
        while (end < query.size() && query[end] != ' ' && query[end] != '\t' && query[end] != '\n' &&
               query[end] != '\r')
            ++end;
        std::string word = query.substr(at, end - at), column;
        at = end;
        // Only a bareword before the first colon counts as a column. In figid:4711/2 the column is
        // "figid:" and the word 4711/2, which gives figid:"4711/2".
        if (const std::size_t colon = word.find(':');
            colon != std::string::npos && colon > 0 && IsBareword(word.substr(0, colon))) {
            column = word.substr(0, colon + 1);
            word = word.substr(colon + 1);
        }
        std::string piece;
        if (word.empty()) {
            piece = column; // "figid: bracket": the column stands before the next word
        } else if (column.empty() && (word == "AND" || word == "OR" || word == "NOT")) {
            piece = word;
        } else {
            // The star must stay outside the quotes to mean a prefix: DWG-12* becomes "DWG-12"*. A
            // lone star is a word to be quoted.
            const bool prefix = word.size() > 1 && word.back() == '*';
            const std::string stem = prefix ? word.substr(0, word.size() - 1) : word;
            piece = column + (IsBareword(stem) ? stem : Phrase(stem)) + (prefix ? "*" : "");
        }
        // A piece ending in a colon takes the next one without a space, so "figid: 4711/2" comes
        // out as figid:"4711/2".
        const bool joins = !out.empty() && out.back() == ':';
        out += (out.empty() || joins ? "" : " ") + piece;
    }
    return out;
}

} // namespace

std::unique_ptr<Catalogue> Catalogue::Open(const std::string &file, bool create, std::string *error)
{
    sqlite3 *db = nullptr;
    // Without create, a missing file is an error. NOFOLLOW refuses a path that is a symbolic link,
    // and FULLMUTEX serializes the calls made on this connection.
    const int flags =
        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        *error = "cannot open the catalogue " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        // SQLite usually hands back a connection even when opening fails; it carries the message
        // and must still be closed, and closing null is harmless.
        sqlite3_close(db);
        return nullptr;
    }
    // A lock held by another connection is waited for up to five seconds before a call fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    // From here the object owns the connection, so the failure return below closes it through the
    // destructor.
    std::unique_ptr<Catalogue> catalogue(new Catalogue(db));
    // The order matters: UseLayout reads the meta table that SheetTable creates.
    if (!catalogue->Exec(Pragmas, error) || !catalogue->Exec(SheetTable, error) || !catalogue->UseLayout(error)) {
        *error = "cannot use " + file + " as a catalogue: " + *error;
        return nullptr;
    }
    return catalogue;
}

bool Catalogue::UseLayout(std::string *error)
{
    const std::string layout = Layout();
    Statement s;
    if (!Prepare(&s.s, "SELECT value FROM meta WHERE key = 'layout'", error))
        return false;
    if (sqlite3_step(s.s) == SQLITE_ROW && Text(s.s, 0) == layout)
        return true;
    // This special insert adds no row; it stores the weights as the table's rank function, which
    // ORDER BY rank in RunSearch then uses.
    const std::string ranking = "INSERT INTO sheets_text(sheets_text, rank) VALUES ('rank', '" + Ranking() + "')";
    if (!Exec("DROP TABLE IF EXISTS sheets_text; DELETE FROM sheets; DELETE FROM meta;", error) ||
        !Exec(TextTable().c_str(), error) || !Exec(ranking.c_str(), error))
        return false;
    // The layout is recorded last, so a setup that fails earlier leaves no matching layout and is
    // not taken for complete at the next open.
    Statement set;
    if (!Prepare(&set.s, "INSERT INTO meta(key, value) VALUES ('layout', ?1)", error))
        return false;
    sqlite3_bind_text(set.s, 1, layout.c_str(), static_cast<int>(layout.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(set.s) != SQLITE_DONE) {
        *error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

Catalogue::~Catalogue()
{
    // Statements go before the connection, since sqlite3_close refuses to close while any is left.
    // Those never prepared are null, which finalize accepts.
    for (sqlite3_stmt *statement : {put_, index_, unindex_, remove_})
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

// Runs one or several statements and stops at the first that fails. SQLite allocates the message,
// so it is freed here once copied.
bool Catalogue::Exec(const char *sql, std::string *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    *error = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return false;
}

bool Catalogue::Prepare(sqlite3_stmt **statement, const char *sql, std::string *error)
{
    if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) == SQLITE_OK)
        return true;
    *error = sqlite3_errmsg(db_);
    return false;
}

// An empty string means that no root is recorded or that it could not be read; SetRoot treats both
// as none.
std::string Catalogue::Root()
{
    Statement s;
    std::string error;
    if (!Prepare(&s.s, "SELECT value FROM meta WHERE key = 'root'", &error) || sqlite3_step(s.s) != SQLITE_ROW)
        return "";
    return Text(s.s, 0);
}

bool Catalogue::SetRoot(const std::string &root, bool *emptied, std::string *error)
{
    *emptied = false;
    const std::string old = Root();
    if (old == root)
        return true;
    // Rows gathered under another root are dropped from both tables, and *emptied tells the
    // caller. Recording a first root leaves the rows alone and *emptied false.
    if (!old.empty()) {
        if (!Exec("DELETE FROM sheets; DELETE FROM sheets_text;", error))
            return false;
        *emptied = true;
    }
    Statement s;
    // OR REPLACE works through the primary key on meta's key, so there is only ever one root.
    if (!Prepare(&s.s, "INSERT OR REPLACE INTO meta(key, value) VALUES ('root', ?1)", error))
        return false;
    sqlite3_bind_text(s.s, 1, root.c_str(), static_cast<int>(root.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.s) != SQLITE_DONE) {
        *error = sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

// Maps each path to its stored size and modification time in nanoseconds. It reports no error: a
// query that cannot be prepared gives an empty map.
std::unordered_map<std::string, Stamp> Catalogue::Stamps()
{
    std::unordered_map<std::string, Stamp> stamps;
    Statement s;
    std::string error;
    if (!Prepare(&s.s, "SELECT path, size, mtime_ns FROM sheets", &error))
        return stamps;
    while (sqlite3_step(s.s) == SQLITE_ROW)
        stamps[Text(s.s, 0)] = {sqlite3_column_int64(s.s, 1), sqlite3_column_int64(s.s, 2)};
    return stamps;
}

bool Catalogue::Begin(std::string *error)
{
    // IMMEDIATE takes the write lock now, so a competing writer shows up here rather than at the
    // first Put. Outside a transaction each statement commits by itself, which is much slower for
    // many sheets.
    return Exec("BEGIN IMMEDIATE", error);
}

bool Catalogue::Commit(std::string *error)
{
    return Exec("COMMIT", error);
}

// Finishes a prepared statement and resets it whatever the outcome, so it can be bound and run
// again. Bindings survive the reset.
bool Catalogue::Step(sqlite3_stmt *statement, std::string *error)
{
    const int step = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (step == SQLITE_DONE || step == SQLITE_ROW)
        return true;
    *error = sqlite3_errmsg(db_);
    return false;
}

bool Catalogue::PrepareWrites(std::string *error)
{
    if (put_ != nullptr)
        return true;
    // Parameter 1 is the rowid, 2 the name, and the records start at 3. With two keywords they
    // would take ?3 and ?4, the findings ?5 and the body ?6; Put binds by the same arithmetic.
    std::string insertText = "INSERT INTO sheets_text(rowid, name", values = "?1, ?2";
    const std::vector<std::string> columns = RecordColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        insertText += ", " + columns[i];
        values += ", ?" + std::to_string(i + 3);
    }
    insertText += ", findings, body) VALUES (" + values + ", ?" + std::to_string(columns.size() + 3) + ", ?" +
                  std::to_string(columns.size() + 4) + ")";
    // On a known path the upsert updates the row in place and keeps its rowid, where INSERT OR
    // REPLACE would assign a new one and strand the old index row. RETURNING hands that rowid to
    // Put.
    return Prepare(&put_,
                   "INSERT INTO sheets(path, folder, size, mtime_ns, format, width, length, dpi, orientation, "
                   "records, status, findings, body) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
                   "ON CONFLICT(path) DO UPDATE SET folder = excluded.folder, size = excluded.size, "
                   "mtime_ns = excluded.mtime_ns, format = excluded.format, width = excluded.width, "
                   "length = excluded.length, dpi = excluded.dpi, orientation = excluded.orientation, "
                   "records = excluded.records, status = excluded.status, findings = excluded.findings, "
                   "body = excluded.body RETURNING rowid",
                   error) &&
           Prepare(&unindex_, "DELETE FROM sheets_text WHERE rowid = ?1", error) &&
           Prepare(&index_, insertText.c_str(), error) &&
           Prepare(&remove_, "DELETE FROM sheets WHERE path = ?1 RETURNING rowid", error);
}

bool Catalogue::Put(const SheetRow &row, std::string *error)
{
    if (!PrepareWrites(error))
        return false;
    // An array of pairs, such as [["figid","A-1"]], keeps the order of the records and any
    // repeated keyword, which an object would not.
    nlohmann::json records = nlohmann::json::array();
    for (const auto &[keyword, text] : row.sheet.records)
        records.push_back({keyword, text});
    nlohmann::json findings = nlohmann::json::array();
    std::string findingText;
    for (const std::string &finding : row.findings) {
        findings.push_back(finding);
        // Findings are kept twice: as JSON for RowFrom to read back, and as plain lines for the
        // index to search.
        findingText += finding + "\n";
    }
    // Invalid UTF-8 in a record never makes the catalogue unreadable.
    const auto dump = [](const nlohmann::json &j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const std::string recordsJson = dump(records), findingsJson = dump(findings);
    const auto bindText = [](sqlite3_stmt *s, int column, const std::string &text) {
        // TRANSIENT makes SQLite copy the text, so the strings need not outlive the binding.
        sqlite3_bind_text(s, column, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    };
    sqlite3_clear_bindings(put_);
    bindText(put_, 1, row.path);
    bindText(put_, 2, row.folder);
    sqlite3_bind_int64(put_, 3, row.size);
    sqlite3_bind_int64(put_, 4, row.mtimeNs);
    bindText(put_, 5, row.format);
    sqlite3_bind_int64(put_, 6, row.sheet.width);
    sqlite3_bind_int64(put_, 7, row.sheet.length);
    sqlite3_bind_int64(put_, 8, RowDpi(row));
    sqlite3_bind_int(put_, 9, TiffNumber(row.sheet.orientation));
    bindText(put_, 10, recordsJson);
    bindText(put_, 11, row.status);
    bindText(put_, 12, findingsJson);
    bindText(put_, 13, row.text);
    // Because of RETURNING, success shows as a row and not as SQLITE_DONE.
    if (sqlite3_step(put_) != SQLITE_ROW) {
        *error = sqlite3_errmsg(db_);
        sqlite3_reset(put_);
        return false;
    }
    // The rowid has to be read before Step, which moves past this row and resets the statement.
    const sqlite3_int64 rowid = sqlite3_column_int64(put_, 0);
    if (!Step(put_, error))
        return false;

    // The old index row goes first, because inserting a rowid that is already there would fail.
    // For a new sheet this deletes nothing and still succeeds.
    sqlite3_bind_int64(unindex_, 1, rowid);
    if (!Step(unindex_, error))
        return false;
    // Only the part after the last slash is indexed as the name: "a/b/c.cal" gives "c.cal".
    const std::size_t slash = row.path.rfind('/');
    const std::string name = slash == std::string::npos ? row.path : row.path.substr(slash + 1);
    // Records the sheet lacks are not bound below and must be NULL; without clearing, they would
    // keep the text of the sheet written before.
    sqlite3_clear_bindings(index_);
    sqlite3_bind_int64(index_, 1, rowid);
    bindText(index_, 2, name);
    const std::vector<std::string> columns = RecordColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        for (const auto &[keyword, text] : row.sheet.records) {
            // When a keyword occurs more than once, the last text is the one indexed.
            if (keyword == columns[i])
                bindText(index_, static_cast<int>(i + 3), text);
        }
    }
    bindText(index_, static_cast<int>(columns.size() + 3), findingText);
    bindText(index_, static_cast<int>(columns.size() + 4), row.text);
    return Step(index_, error);
}

bool Catalogue::Remove(const std::string &path, std::string *error)
{
    if (!PrepareWrites(error))
        return false;
    sqlite3_bind_text(remove_, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(remove_);
    // The rowid is taken while the row is current; -1 marks a path that was not in the catalogue.
    const sqlite3_int64 rowid = step == SQLITE_ROW ? sqlite3_column_int64(remove_, 0) : -1;
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        *error = sqlite3_errmsg(db_);
        sqlite3_reset(remove_);
        return false;
    }
    if (!Step(remove_, error))
        return false;
    // Removing an unknown path counts as success, and there is no index row to delete.
    if (rowid < 0)
        return true;
    sqlite3_bind_int64(unindex_, 1, rowid);
    return Step(unindex_, error);
}

bool Catalogue::Optimize(std::string *error)
{
    // A command in the form of an insert: FTS5 merges its index into one structure, which makes
    // later searches faster but can take long on a large catalogue.
    return Exec("INSERT INTO sheets_text(sheets_text) VALUES ('optimize')", error);
}

bool Catalogue::RunSearch(const std::string &match, std::size_t limit, std::vector<SheetRow> *rows, std::string *error)
{
    // Ranking costs about a microsecond a match, so the best matches come
    // first when there are few enough to rank within a few milliseconds;
    // a broader query lists its first matches in the catalogue's order.
    // Either way the limit is applied inside the index, before any row
    // of the sheets is read.
    bool ranked = true;
    {
        // The inner LIMIT stops the count one past the bound, so a very broad query costs no more
        // than 5001 matches. A count of 5000 is still ranked, 5001 is not.
        const std::string count = "SELECT count(*) FROM (SELECT rowid FROM sheets_text WHERE sheets_text MATCH ?1"
                                  " LIMIT " +
                                  std::to_string(RankedMatches + 1) + ")";
        Statement c;
        if (!Prepare(&c.s, count.c_str(), error))
            return false;
        sqlite3_bind_text(c.s, 1, match.c_str(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
        // A faulty query shows up when the statement is stepped, not when it is prepared, since
        // the match text is only a bound value.
        if (sqlite3_step(c.s) != SQLITE_ROW) {
            *error = sqlite3_errmsg(db_);
            return false;
        }
        ranked = sqlite3_column_int64(c.s, 0) <= RankedMatches;
    }
    const std::string order = ranked ? "rank" : "rowid";
    // The order is given twice: inside, it decides which matches the limit keeps; outside, it is
    // needed again because a join promises no order. Better matches have smaller ranks, so
    // ascending order puts the best first.
    const std::string sql = std::string("SELECT ") + SheetColumns +
                            " FROM (SELECT rowid, rank FROM sheets_text WHERE sheets_text MATCH ?1"
                            " ORDER BY " +
                            order +
                            " LIMIT ?2) AS hit JOIN sheets ON sheets.rowid = hit.rowid"
                            " ORDER BY hit." +
                            order;
    Statement s;
    if (!Prepare(&s.s, sql.c_str(), error))
        return false;
    sqlite3_bind_text(s.s, 1, match.c_str(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(s.s, 2, static_cast<sqlite3_int64>(limit));
    rows->clear();
    int step;
    while ((step = sqlite3_step(s.s)) == SQLITE_ROW)
        rows->push_back(RowFrom(s.s));
    // A failure midway discards the rows already read, so the caller never gets a partial list as
    // if it were whole.
    if (step != SQLITE_DONE) {
        *error = sqlite3_errmsg(db_);
        rows->clear();
        return false;
    }
    return true;
}

bool Catalogue::Search(const std::string &query, std::size_t limit, std::vector<SheetRow> *rows, std::string *error)
{
    // "DWG-1234" is either an error or something else in FTS5 ("-" binds
    // a column filter): the words as people mean them are tried too.
    const bool ran = RunSearch(query, limit, rows, error);
    // The query as written wins if it finds anything, so proper FTS5 syntax keeps its meaning.
    if (ran && !rows->empty())
        return true;
    const std::string quoted = Quoted(query);
    // When quoting changes nothing, a second run would only repeat the first, so that result
    // stands, including its error.
    if (quoted.empty() || quoted == query)
        return ran;
    // This run's result replaces the first. *error may still hold the first run's message when
    // this returns true, so it counts only on false.
    return RunSearch(quoted, limit, rows, error);
}

// False means either no such path or a failed query, and *row is then left unchanged.
bool Catalogue::Find(const std::string &path, SheetRow *row)
{
    Statement s;
    std::string error;
    const std::string sql = std::string("SELECT ") + SheetColumns + " FROM sheets WHERE path = ?1";
    if (!Prepare(&s.s, sql.c_str(), &error))
        return false;
    sqlite3_bind_text(s.s, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.s) != SQLITE_ROW)
        return false;
    *row = RowFrom(s.s);
    return true;
}

// Lists the sheets directly in the folder, not those in folders below it. The order comes from
// files::NaturalLess, so the query asks for none.
std::vector<SheetRow> Catalogue::SheetsIn(const std::string &folder)
{
    std::vector<SheetRow> rows;
    Statement s;
    std::string error;
    const std::string sql = std::string("SELECT ") + SheetColumns + " FROM sheets WHERE folder = ?1";
    if (!Prepare(&s.s, sql.c_str(), &error))
        return rows;
    sqlite3_bind_text(s.s, 1, folder.c_str(), static_cast<int>(folder.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s.s) == SQLITE_ROW)
        rows.push_back(RowFrom(s.s));
    std::sort(rows.begin(), rows.end(),
              [](const SheetRow &a, const SheetRow &b) { return files::NaturalLess(a.path, b.path); });
    return rows;
}

std::vector<std::string> Catalogue::FoldersIn(const std::string &folder)
{
    // Every folder below, cut to its first name under folder: the index on
    // folder keeps this a range scan however large the archive.
    const std::string prefix = folder.empty() ? "" : folder + "/";
    Statement s;
    std::string error;
    std::vector<std::string> folders;
    if (!Prepare(&s.s, "SELECT DISTINCT folder FROM sheets WHERE folder > ?1 AND folder < ?2", &error))
        return folders;
    // The byte 0xFF occurs in no UTF-8 text, so the range holds the names that begin with the
    // prefix. For "a" it runs from "a/" to "a/" plus 0xFF; for the top, the empty low bound leaves
    // out the top folder itself.
    const std::string low = prefix, high = prefix + "\xff";
    sqlite3_bind_text(s.s, 1, low.c_str(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(s.s, 2, high.c_str(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s.s) == SQLITE_ROW) {
        const std::string below = Text(s.s, 0);
        if (below.size() <= prefix.size() || below.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Both "a/b" and "a/b/c" give the child "a/b": without a further slash the position is
        // npos and the whole name is taken.
        const std::size_t slash = below.find('/', prefix.size());
        std::string child = below.substr(0, slash);
        // Skips repeats that come one after another. Others can be apart, as "a/b c" sorts
        // bytewise between "a/b" and "a/b/d", so duplicates are removed again after the sort.
        if (folders.empty() || folders.back() != child)
            folders.push_back(std::move(child));
    }
    std::sort(folders.begin(), folders.end(), files::NaturalLess);
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

// A failed query also counts as 0, so 0 does not prove the catalogue empty.
std::size_t Catalogue::Count()
{
    Statement s;
    std::string error;
    if (!Prepare(&s.s, "SELECT count(*) FROM sheets", &error) || sqlite3_step(s.s) != SQLITE_ROW)
        return 0;
    return static_cast<std::size_t>(sqlite3_column_int64(s.s, 0));
}

// "a/b/c.cal" gives "a/b", and a path without a slash gives the empty string, which stands for the
// top folder.
std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Percent-encodes every byte except the unreserved URL characters, the slash included, so a whole
// path fits in one URL segment: "a/b c" becomes "a%2Fb%20c". DecodeId reverses it.
std::string IiifId(std::string_view path)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string id;
    // Unsigned bytes keep the shift below between 0 and 15; a negative char would index outside
    // Hex.
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            id += static_cast<char>(c);
        } else {
            id += '%';
            id += Hex[c >> 4];
            id += Hex[c & 15];
        }
    }
    return id;
}

bool DecodeId(std::string_view id, std::string *path)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // The result is built in place, so after a failure *path holds only the part decoded so far
    // and must not be used.
    path->clear();
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (id[i] != '%') {
            path->push_back(id[i]);
            continue;
        }
        // Both digits must be there: "%4" is refused, while in "%41" the second digit is the last
        // character and passes.
        if (i + 2 >= id.size())
            return false;
        const int high = hex(id[i + 1]), low = hex(id[i + 2]);
        // "%00" is refused like a wrong digit, since a NUL would end the path early wherever it is
        // used as a C string.
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        // For "%2F" this is 2 * 16 + 15 = 47, the slash. The digits are skipped next, and the
        // loop's own step passes the percent sign.
        path->push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

} // namespace catalogue
