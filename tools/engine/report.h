// What became of each input of a batch, and the --report file that says
// it: JSON Lines, one object per input, written (one write per line) as
// each file finishes, so that a run that is killed keeps what it did and
// the reports of the shards of one job concatenate.
//
//   {"input":"archive/dwg01/sheet01.cal","output":"previews/dwg01/sheet01.png",
//    "status":"ok","code":null,"result":0,"message":"","input_bytes":5120,
//    "output_bytes":20480,"seconds":0.012,"verified":true}
//
// verified: every row of the output was decoded on the way (copied Group
// 4 data included); false for copies made with --no-verify, and for
// files failed or skipped.
#ifndef QEL_TOOLS_ENGINE_REPORT_H
#define QEL_TOOLS_ENGINE_REPORT_H

#include <cstdint>
#include <mutex>
#include <string>

enum class FileStatus { Ok, Failed, Skipped };

struct FileResult {
    std::string input;  // as named or found
    std::string output; // as messages name it; empty when none was planned
    FileStatus status = FileStatus::Ok;
    int32_t code = 0;         // the result code behind a failure (0: none)
    std::string name;         // a failure's string code ("undecodable"); empty otherwise
    std::string message;      // a failure's words, or why a file was skipped
    int64_t inputBytes = -1;  // -1: not known (standard input, a URL)
    int64_t outputBytes = -1; // -1: none written
    double seconds = 0;
    bool verified = false;
};

// The result as one JSON line, without the newline.
std::string ResultLine(const FileResult &result);

class BatchReport {
public:
    BatchReport() = default;
    ~BatchReport();
    BatchReport(const BatchReport &) = delete;
    BatchReport &operator=(const BatchReport &) = delete;

    // Creates (or empties) the report file, never through a symbolic link;
    // "-" is standard output.  False with *error in words.
    bool Open(const std::string &path, std::string *error);
    bool open() const { return fd_ >= 0; }
    // Appends a result's line; safe from any thread.  Nothing when not open.
    void Write(const FileResult &result);
    // False when a line could not be written, with the reason.
    bool Healthy(std::string *error) const;

private:
    std::mutex lock_;
    int fd_ = -1;
    bool ownFd_ = false;
    int writeError_ = 0;
};

#endif
