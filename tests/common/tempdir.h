// A temporary directory for one test, removed with everything in it.
#ifndef QEL_TESTS_TEMPDIR_H
#define QEL_TESTS_TEMPDIR_H

#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path()/name
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

// Whole-file helpers for tests.
std::vector<unsigned char> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes);

#endif
