/*
 * Sets up the files and servers that the URL tests run against. UrlWorld writes one generated CALS
 * file to two places in a document directory and starts two Python scripts on it, one for HTTP and
 * one for FTP. Each LoopbackServer is a child process that prints its port as its first line of
 * output; the URLs are built from that port, and the child is stopped by the destructor. The
 * agents log, whose path the HTTP script receives, is read back to check the requests.
 */
#include "urlservers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

extern char **environ;

namespace {

const std::string ScriptDir = QEL_URL_TEST_DIR;
// An absolute path, because posix_spawn does not search PATH.
constexpr const char *Python = "/usr/bin/python3";

// Reads the first line the child writes, waiting at most a few seconds.
std::string ReadFirstLine(int fd)
{
    // Reads a byte at a time, with up to 15 seconds for each. A timeout, an error and the end of
    // the output all return what has come so far, possibly nothing.
    std::string line;
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 15000) <= 0 || read(fd, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

// Pads with blanks to 128 bytes. The text must not be longer than that, since it is copied without
// a check; the longest one here has 22.
std::vector<unsigned char> Record(const std::string &text)
{
    std::vector<unsigned char> record(128, ' ');
    std::memcpy(record.data(), text.data(), text.size());
    return record;
}

std::string MadeDir(const std::string &path)
{
    mkdir(path.c_str(), 0755);
    return path;
}

} // namespace

LoopbackServer::LoopbackServer(const std::string &script, const std::vector<std::string> &args,
                               const std::string &errorLog)
{
    // The servers live on loopback: never reach them through a proxy that
    // the machine's environment may name.
    setenv("no_proxy", "*", 1);
    // Set in this process, where the client library runs; the spawned servers inherit it.
    setenv("NO_PROXY", "*", 1);
    int out[2];
    if (pipe(out) != 0)
        return;
    std::vector<std::string> words{Python, ScriptDir + "/" + script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into words, which must not change or go away before the spawn.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate has to be made before the pipe's own descriptors are closed in the child.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, Python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy open, a child that died without printing would never give an end of
    // file, and the read would wait for its timeout.
    close(out[1]);
    if (spawned == 0) {
        pid_ = pid;
        port_ = std::atoi(ReadFirstLine(out[0]).c_str());
    }
    close(out[0]);
}

LoopbackServer::~LoopbackServer()
{
    // Without a child there is nothing to stop, and kill with 0 or -1 would signal far more than
    // one process.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits until the server is really gone and leaves no zombie.
        waitpid(pid_, &status, 0);
    }
}

// The header is always written whole, so a size below 2048 still gives 2048 bytes. The data starts
// at i = 2048 with (268288 + 8) & 0xff = 8; the i / 251 term keeps the pattern from repeating
// every 256 bytes.
std::vector<unsigned char> MakeCalsFile(std::size_t size)
{
    static const char *const records[16] = {"srcdocid: NONE",
                                            "dstdocid: NONE",
                                            "txtfilid: NONE",
                                            "figid: NONE",
                                            "srcgph: NONE",
                                            "docls: NONE",
                                            "rtype: 1",
                                            "rorient: 000,270",
                                            "rpelcnt: 000100,000072",
                                            "rdensty: 0200",
                                            "notes: NONE",
                                            "",
                                            "",
                                            "",
                                            "",
                                            ""};
    std::vector<unsigned char> bytes;
    for (const char *text : records) {
        const std::vector<unsigned char> record = Record(text);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    // Data that shows any byte lost, doubled or moved.
    for (std::size_t i = bytes.size(); i < size; ++i)
        bytes.push_back(static_cast<unsigned char>((i * 131 + i / 251) & 0xff));
    return bytes;
}

// docs_ must be declared before both servers, since members are initialized in that order and the
// scripts are given its path.
UrlWorld::UrlWorld()
    : docs_(MadeDir(root_.file("docs"))), sample_(MakeCalsFile(20000)),
      http_("httpserver.py", {docs_, root_.file("agents.log")}, root_.file("http.err")),
      ftp_("ftpserver.py", {docs_}, root_.file("ftp.err"))
{
    mkdir(root_.file("docs/dir").c_str(), 0755);
    WriteFileBytes(localPath("sample.cal"), sample_);
    WriteFileBytes(localPath("dir/sample.cal"), sample_);
}

// The path comes without a leading slash. Tests cut these URLs at fixed offsets, so the scheme and
// host must keep their form.
std::string UrlWorld::httpUrl(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(http_.port()) + "/" + path;
}

std::string UrlWorld::ftpUrl(const std::string &path) const
{
    return "ftp://127.0.0.1:" + std::to_string(ftp_.port()) + "/" + path;
}

std::vector<std::string> UrlWorld::agentsSeen() const
{
    std::vector<std::string> lines;
    // Opened anew on each call, so it shows the requests logged so far; a missing log gives an
    // empty list.
    std::ifstream in(root_.file("agents.log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool ClientLibraryPresent()
{
    void *lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return false;
    dlclose(lib);
    return true;
}
