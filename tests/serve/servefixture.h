// Fixtures of the server's tests: `cals serve` run on an ephemeral
// loopback port, requests through libcurl and raw sockets, responses
// decoded (PNG, JPEG, TIFF) to grey pels, sheets with an asymmetric mark
// in every orientation, and the reference of what a request must show,
// computed here pel by pel.
#ifndef QEL_TESTS_SERVEFIXTURE_H
#define QEL_TESTS_SERVEFIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "toolfixtures.h"

// A running server, stopped (SIGTERM, waited for by pid) when destroyed.
class Served {
public:
    Served(const std::string &root, const std::vector<std::string> &options = {});
    ~Served();
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    uint16_t port() const { return port_; }
    std::string url(const std::string &path) const; // http://127.0.0.1:port + path
    pid_t pid() const { return pid_; }
    // Stops it now; its exit status.
    int Stop();

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

struct Reply {
    long status = 0;
    std::map<std::string, std::string> headers; // by lower-case name
    std::string body;
    std::string Header(const std::string &name) const;
};
Reply Fetch(const std::string &url, const std::vector<std::string> &headers = {}, bool head = false);

// A raw exchange on a new loopback connection: the bytes sent, the first
// line of the answer ("" when closed without one).
std::string RawStatusLine(uint16_t port, const std::string &request);

// Grey pels, 0 black to 255 white.
struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pels;
    uint8_t at(uint32_t x, uint32_t y) const { return pels[std::size_t{y} * width + x]; }
};
Grey DecodePng(const std::string &bytes, int *bitDepth);
Grey DecodeJpeg(const std::string &bytes);
Grey DecodeTiff(const std::string &bytes, const std::string &scratch, uint16_t *compression);

// The stored rows of a test sheet: a drawing with an L-shaped mark near
// its first pel, so that each orientation shows differently.
Bitmap MarkedSheet(uint32_t width, uint32_t length);
// A CALS file of the stored rows with the rorient of TIFF orientation o.
std::vector<uint8_t> CalsWithOrientation(const Bitmap &stored, int orientation, const std::string &scratch);
// What a viewer sees of stored rows in orientation o, as grey 0/255.
Grey UprightGrey(const Bitmap &stored, int orientation);
// The reference of a request on an upright picture: the region averaged
// exactly into outW x outH pels (each the share of white it covers), then
// mirrored, then turned clockwise.
Grey Reference(const Grey &upright, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t outW, uint32_t outH,
               bool mirror, int degrees);

#endif
