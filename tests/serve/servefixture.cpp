// Running the server and looking at what it answers.

#include "servefixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include "orientation.h"
#include "tempdir.h"

// Starts the tool as a child process, asks it for pictures over loopback HTTP and brings the
// answers to 8-bit grey pels that can be compared. Served learns the port from what the child
// prints on stderr, so url() and port() hold good once the constructor has returned. Fetch
// collects an answer through two libcurl callbacks that fill one Reply, while RawStatusLine writes
// its bytes to a socket untouched. The expected side comes from the same stored rows without the
// server: CalsWithOrientation writes them as a file, UprightGrey turns them upright, and Reference
// crops, scales, mirrors and turns the result.
extern char **environ;

Served::Served(const std::string &root, const std::vector<std::string> &options)
{
    int err[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy that dup2 makes on
    // descriptor 2 survives the exec.
    if (pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Port 0 lets the kernel pick a free port, so several servers can run side by side; the number
    // chosen is read back below.
    std::vector<std::string> args = {CALS_TOOL, "serve", "--listen", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(root);
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int spawned = posix_spawn(&pid_, CALS_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end still open, read would never see end of file when the child
    // exits early.
    close(err[1]);
    if (spawned != 0) {
        close(err[0]);
        throw std::runtime_error("cannot start the tool");
    }
    // "cals serve: serving ROOT at http://127.0.0.1:PORT/iiif/3/", within 30 s.
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The path comes after the port in the line, so once it is found all digits of the port have
    // arrived, even if the line came in several reads.
    while (text.find("/iiif/3/") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{err[0], POLLIN, 0};
        // Waiting a second at a time lets the loop look at the deadline while the child is silent.
        if (poll(&p, 1, 1000) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(err[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(err[0]);
    const std::size_t at = text.find("http://127.0.0.1:");
    if (at == std::string::npos) {
        // The destructor does not run for a constructor that throws, so the child is ended and
        // reaped here.
        Stop();
        throw std::runtime_error("the server did not start: " + text);
    }
    port_ = static_cast<uint16_t>(std::stoul(text.substr(at + 17)));
}

int Served::Stop()
{
    // A pid of -1 means nothing is left to stop, so the destructor does nothing after an explicit
    // Stop, and a second call returns -1.
    if (pid_ < 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    // A signal is told apart from an exit status as shells do it: exit 3 gives 3, death by SIGTERM
    // (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Served::~Served()
{
    Stop();
}

std::string Served::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string Reply::Header(const std::string &name) const
{
    // A missing header and one with an empty value both come back as "".
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
}

namespace {

// libcurl may deliver a body in many pieces, so each is appended. Returning anything but the
// number of bytes given would abort the transfer.
size_t TakeBody(char *data, size_t size, size_t count, void *reply)
{
    static_cast<Reply *>(reply)->body.append(data, size * count);
    return size * count;
}

// libcurl passes one whole header line a call, so "Content-Type: image/png\r\n" is kept as
// "content-type" with "image/png". The blank line at the end has no colon and is passed over.
size_t TakeHeader(char *data, size_t size, size_t count, void *reply)
{
    std::string line(data, size * count);
    // Only the first colon divides the line; a value that holds a URL keeps its own.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        // When a name is repeated, the last value replaces the earlier ones.
        static_cast<Reply *>(reply)->headers[name] = value;
    }
    return size * count;
}

} // namespace

Reply Fetch(const std::string &url, const std::vector<std::string> &headers, bool head)
{
    Reply reply;
    CURL *curl = curl_easy_init();
    curl_slist *list = nullptr;
    for (const std::string &h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer to the list, so it is freed after the transfer and not
    // before.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, TakeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Without this libcurl would resolve "/../" and "/./" itself, and the server would not see
    // such paths as the test wrote them.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    if (head)
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const CURLcode code = curl_easy_perform(curl);
    // A failed transfer leaves status at 0, which no HTTP answer carries; headers and body may
    // still hold what came before the failure.
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

std::string RawStatusLine(uint16_t port, const std::string &request)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return "";
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take only part of the request, hence the loop. If the peer hangs up early,
        // MSG_NOSIGNAL gives an error in place of a SIGPIPE that would end the test program, and
        // an answer already sent is still read below.
        const ssize_t put = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (put <= 0)
            break;
        sent += static_cast<std::size_t>(put);
    }
    std::string answer;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds without a byte end the wait; the limit starts anew after each piece.
        if (poll(&p, 1, 10000) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.find("\r\n") != std::string::npos)
            break;
    }
    close(fd);
    // Without a line end find gives npos, and substr returns whatever arrived, "" if nothing did.
    return answer.substr(0, answer.find("\r\n"));
}

namespace {

struct PngInput {
    const std::string *bytes;
    std::size_t at;
};

// libpng needs exactly count bytes from each call. A shortage goes to png_error, which does not
// return but jumps to the setjmp in DecodePng.
void ReadPng(png_structp png, png_bytep out, png_size_t count)
{
    auto *in = static_cast<PngInput *>(png_get_io_ptr(png));
    if (in->at + count > in->bytes->size())
        png_error(png, "short");
    std::memcpy(out, in->bytes->data() + in->at, count);
    in->at += count;
}

} // namespace

Grey DecodePng(const std::string &bytes, int *bitDepth)
{
    Grey grey;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngInput in{&bytes, 0};
    // Errors raised after this point land here, the "not grey" one included, and the caller gets a
    // Grey of width 0.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Grey{};
    }
    png_set_read_fn(png, &in, ReadPng);
    png_read_info(png, info);
    *bitDepth = png_get_bit_depth(png, info);
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY)
        png_error(png, "not grey");
    // Brings small depths to a byte a pel, with a 1-bit 1 becoming 255. The depth was read before
    // this, so *bitDepth tells that of the file and not 8.
    png_set_expand_gray_1_2_4_to_8(png);
    png_read_update_info(png, info);
    grey.width = png_get_image_width(png, info);
    grey.height = png_get_image_height(png, info);
    grey.pels.resize(std::size_t{grey.width} * grey.height);
    for (uint32_t y = 0; y < grey.height; ++y)
        png_read_row(png, grey.pels.data() + std::size_t{y} * grey.width, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return grey;
}

Grey DecodeJpeg(const std::string &bytes)
{
    Grey grey;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    // One component means one byte a pel, as Grey needs; a colour picture gives an empty Grey.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.num_components != 1) {
        jpeg_destroy_decompress(&info);
        return grey;
    }
    // The output size and scanline counter are valid only after this call.
    jpeg_start_decompress(&info);
    grey.width = info.output_width;
    grey.height = info.output_height;
    grey.pels.resize(std::size_t{grey.width} * grey.height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = grey.pels.data() + std::size_t{info.output_scanline} * grey.width;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return grey;
}

Grey DecodeTiff(const std::string &bytes, const std::string &scratch, uint16_t *compression)
{
    // TIFFOpen reads from a path, so the bytes go through the scratch file, replacing what it
    // held.
    WriteFileBytes(scratch, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    Grey grey;
    TIFF *tif = TIFFOpen(scratch.c_str(), "r");
    if (!tif)
        return grey;
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &grey.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &grey.height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    grey.pels.resize(std::size_t{grey.width} * grey.height);
    std::vector<uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < grey.height; ++y) {
        TIFFReadScanline(tif, row.data(), y);
        for (uint32_t x = 0; x < grey.width; ++x) {
            // Pels are packed eight to a byte, the highest bit first: x = 10 is bit 5 of byte 1.
            const bool one = (row[x / 8] >> (7 - x % 8)) & 1;
            const bool black = photometric == PHOTOMETRIC_MINISWHITE ? one : !one;
            grey.pels[std::size_t{y} * grey.width + x] = black ? 0 : 255;
        }
    }
    TIFFClose(tif);
    return grey;
}

Bitmap MarkedSheet(uint32_t width, uint32_t length)
{
    Bitmap b = MakeDrawing(width, length);
    auto set = [&](uint32_t x, uint32_t y) { b.set(x, y); };
    // An L: a long bar down, a short foot to the right.
    for (uint32_t y = 6; y < 6 + length / 3; ++y)
        for (uint32_t x = 6; x < 10; ++x)
            set(x, y);
    // On a 640 x 480 sheet the bar fills columns 6 to 9 of rows 6 to 165, and this foot columns 10
    // to 115 of rows 162 to 165.
    for (uint32_t y = 6 + length / 3 - 4; y < 6 + length / 3; ++y)
        for (uint32_t x = 10; x < 10 + width / 6; ++x)
            set(x, y);
    return b;
}

std::vector<uint8_t> CalsWithOrientation(const Bitmap &stored, int orientation, const std::string &scratch)
{
    // Indexed by TIFF orientation, 1 to 8; entry 0 only fills the place.
    static const char *const rorient[9] = {"",        "000,270", "180,090", "180,270", "000,090",
                                           "270,090", "270,270", "090,090", "090,270"};
    std::vector<std::string> records = StandardRecords(stored.width, stored.length, 200);
    for (std::string &r : records) {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        if (r.rfind("rorient:", 0) == 0)
            r = std::string("rorient: ") + rorient[orientation];
    }
    std::vector<uint8_t> file = HeaderOf(records);
    const std::vector<uint8_t> g4 = EncodeG4(stored, scratch);
    file.insert(file.end(), g4.begin(), g4.end());
    return file;
}

Grey UprightGrey(const Bitmap &stored, int orientation)
{
    const Bitmap upright = UprightNaively(stored, orientation);
    Grey g;
    // The size is taken after turning: orientation 6 makes 640 x 480 rows a picture of 480 x 640.
    g.width = upright.width;
    g.height = upright.length;
    g.pels.resize(std::size_t{g.width} * g.height);
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x)
            g.pels[std::size_t{y} * g.width + x] = upright.pel(x, y) ? 0 : 255;
    return g;
}

Grey Reference(const Grey &upright, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t outW, uint32_t outH,
               bool mirror, int degrees)
{
    Grey scaled;
    scaled.width = outW;
    scaled.height = outH;
    scaled.pels.resize(std::size_t{outW} * outH);
    // Source pels to an output pel, often a fraction: 100 pels into 40 gives 2.5.
    const double sx = double(w) / outW, sy = double(h) / outH;
    for (uint32_t j = 0; j < outH; ++j) {
        const double y0 = y + j * sy, y1 = y + (j + 1) * sy;
        for (uint32_t i = 0; i < outW; ++i) {
            const double x0 = x + i * sx, x1 = x + (i + 1) * sx;
            double sum = 0, area = 0;
            for (uint32_t py = uint32_t(y0); py < y1 && py < upright.height; ++py) {
                const double cy = std::min<double>(y1, py + 1) - std::max<double>(y0, py);
                for (uint32_t px = uint32_t(x0); px < x1 && px < upright.width; ++px) {
                    // The weight is the area of the source pel that lies inside the output pel.
                    // With a step of 2.5, output column 1 spans 2.5 to 5, so pel 2 counts half and
                    // pels 3 and 4 fully; values 255, 0, 0 give 127.5 / 2.5 = 51.
                    const double c = cy * (std::min<double>(x1, px + 1) - std::max<double>(x0, px));
                    sum += c * upright.at(px, py);
                    area += c;
                }
            }
            // Dividing by the area really summed keeps the mean right where the picture's edge
            // cuts the span short.
            scaled.pels[std::size_t{j} * outW + i] = static_cast<uint8_t>(std::lround(sum / area));
        }
    }
    if (mirror) {
        // Swapping up to the middle is enough; with an odd width the middle column stays where it
        // is.
        for (uint32_t j = 0; j < outH; ++j)
            for (uint32_t i = 0; i < outW / 2; ++i)
                std::swap(scaled.pels[std::size_t{j} * outW + i], scaled.pels[std::size_t{j} * outW + outW - 1 - i]);
    }
    if (degrees == 0)
        return scaled;
    Grey turned;
    const bool across = degrees != 180;
    turned.width = across ? outH : outW;
    turned.height = across ? outW : outH;
    turned.pels.resize(scaled.pels.size());
    for (uint32_t v = 0; v < turned.height; ++v)
        for (uint32_t u = 0; u < turned.width; ++u) {
            // Where output pel (u, v) comes from in the scaled picture.
            uint32_t i = u, j = v;
            // Each output pel looks up its source, so none is left unset. At 90 degrees a 3 x 2
            // picture becomes 2 x 3, and output (0, 0) takes (0, 1): the bottom left corner moves
            // to the top left, which is clockwise.
            if (degrees == 90)
                i = v, j = outH - 1 - u;
            else if (degrees == 180)
                i = outW - 1 - u, j = outH - 1 - v;
            else if (degrees == 270)
                i = outW - 1 - v, j = u;
            turned.pels[std::size_t{v} * turned.width + u] = scaled.at(i, j);
        }
    return turned;
}
