// Writes a deterministic engineering drawing as a PBM (P4) file: a frame,
// a grid, part outlines with circles and holes, hatching, dimension lines
// and a title block in block letters.  The same arguments always give the
// same bytes, so benchmark runs compare like with like.
//
//     makedrawing [--seed N] [--specks PER_MILLE] WIDTH LENGTH OUT.pbm
//
// --seed scatters the parts differently, for batches of sheets that are
// not all alike.  --specks blackens that many pels in a thousand at
// random, as dust and noise do on a scanned sheet: the scan-like sheets
// code to far more Group 4 data than clean drawings and are the harder
// case for every coder.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {
class Bitmap {
public:
    Bitmap(int width, int length)
        : width_(width), length_(length), stride_((width + 7) / 8),
          bits_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(length), 0)
    {
    }

    void Set(int x, int y)
    {
        if (x < 0 || y < 0 || x >= width_ || y >= length_)
            return;
        bits_[static_cast<std::size_t>(y) * stride_ + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }

    void Box(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                Set(x, y);
    }

    // A line of the given thickness, by stepping along its longer axis.
    void Line(int x0, int y0, int x1, int y1, int thick)
    {
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            const int x = x0 + (steps ? (x1 - x0) * i / steps : 0);
            const int y = y0 + (steps ? (y1 - y0) * i / steps : 0);
            Box(x - thick / 2, y - thick / 2, x + (thick + 1) / 2, y + (thick + 1) / 2);
        }
    }

    void Circle(int cx, int cy, int r, int thick)
    {
        const int steps = static_cast<int>(2 * M_PI * r) + 8;
        for (int i = 0; i < steps; ++i) {
            const double a = 2 * M_PI * i / steps;
            const int x = cx + static_cast<int>(std::lround(r * std::cos(a)));
            const int y = cy + static_cast<int>(std::lround(r * std::sin(a)));
            Box(x - thick / 2, y - thick / 2, x + (thick + 1) / 2, y + (thick + 1) / 2);
        }
    }

    // Block letters from a 5x7 font, each cell `scale` pels square.
    void Text(int x, int y, const std::string &text, int scale)
    {
        for (char c : text) {
            const uint8_t *glyph = Glyph(c);
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph[row] & (0x10 >> col))
                        Box(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale);
            x += 6 * scale;
        }
    }

    // Each pel black with probability perMille / 1000, from a generator
    // of its own with a fixed seed (mt19937's sequence is fixed by the
    // standard), so every run specks the same pels.
    void Speckle(int perMille)
    {
        std::mt19937 random(17);
        for (int y = 0; y < length_; ++y)
            for (int x = 0; x < width_; ++x)
                if (random() % 1000 < static_cast<uint32_t>(perMille))
                    Set(x, y);
    }

    bool WritePbm(const char *path) const
    {
        FILE *out = std::fopen(path, "wb");
        if (out == nullptr)
            return false;
        std::fprintf(out, "P4\n%d %d\n", width_, length_);
        const bool ok = std::fwrite(bits_.data(), 1, bits_.size(), out) == bits_.size();
        return std::fclose(out) == 0 && ok;
    }

    int width() const { return width_; }
    int length() const { return length_; }

private:
    static const uint8_t *Glyph(char c)
    {
        // Rows of 5 bits, top first: digits, capitals, and a few marks.
        static const uint8_t Digits[10][7] = {
            {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},  {14, 17, 1, 2, 4, 8, 31},
            {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2}, {31, 16, 30, 1, 1, 17, 14},
            {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},   {14, 17, 17, 14, 17, 17, 14},
            {14, 17, 17, 15, 1, 2, 12},
        };
        static const uint8_t Letters[26][7] = {
            {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
            {28, 18, 17, 17, 17, 18, 28}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
            {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
            {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
            {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
            {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
            {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
            {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
            {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31},
        };
        static const uint8_t Dash[7] = {0, 0, 0, 31, 0, 0, 0};
        static const uint8_t Dot[7] = {0, 0, 0, 0, 0, 12, 12};
        static const uint8_t Blank[7] = {};
        if (c >= '0' && c <= '9')
            return Digits[c - '0'];
        if (c >= 'A' && c <= 'Z')
            return Letters[c - 'A'];
        if (c == '-')
            return Dash;
        if (c == '.')
            return Dot;
        return Blank;
    }

    int width_;
    int length_;
    int stride_;
    std::vector<uint8_t> bits_;
};

void Draw(Bitmap &b, uint32_t seed)
{
    const int w = b.width(), l = b.length();
    const int unit = std::max(1, std::min(w, l) / 400); // line weight scale
    const int margin = 40 * unit;

    // Frame and zone ticks.
    b.Line(margin, margin, w - margin, margin, 4 * unit);
    b.Line(w - margin, margin, w - margin, l - margin, 4 * unit);
    b.Line(w - margin, l - margin, margin, l - margin, 4 * unit);
    b.Line(margin, l - margin, margin, margin, 4 * unit);
    for (int i = 1; i < 8; ++i) {
        const int x = margin + (w - 2 * margin) * i / 8;
        b.Line(x, margin, x, margin + 10 * unit, unit);
        b.Text(x - (w - 2 * margin) / 16, margin / 3, std::string(1, static_cast<char>('0' + i)), 2 * unit);
    }

    // Parts: a deterministic pseudo-random scatter of plates with holes.
    std::mt19937 random(seed); // its sequence is fixed by the standard
    auto next = [&random](int range) { return static_cast<int>(random() % static_cast<uint32_t>(range)); };
    const int parts = 40;
    for (int p = 0; p < parts; ++p) {
        const int pw = 40 * unit + next(60 * unit), pl = 30 * unit + next(50 * unit);
        const int x = margin * 2 + next(std::max(1, w - 4 * margin - pw));
        const int y = margin * 2 + next(std::max(1, l * 3 / 4 - 3 * margin - pl));
        b.Line(x, y, x + pw, y, 2 * unit);
        b.Line(x + pw, y, x + pw, y + pl, 2 * unit);
        b.Line(x + pw, y + pl, x, y + pl, 2 * unit);
        b.Line(x, y + pl, x, y, 2 * unit);
        for (int h = 0; h < 4; ++h)
            b.Circle(x + pw / 5 + h * pw / 5, y + pl / 2, std::max(2, pl / 8), unit);
        b.Circle(x + pw / 2, y + pl / 2, std::max(3, pl / 3), unit);
        // Hatching of one corner and a dimension line below.
        for (int k = 0; k < pl / 3; k += 3 * unit)
            b.Line(x, y + k, x + k, y, std::max(1, unit / 2));
        b.Line(x, y + pl + 8 * unit, x + pw, y + pl + 8 * unit, std::max(1, unit / 2));
        b.Text(x + pw / 3, y + pl + 10 * unit, std::to_string(pw / unit), std::max(1, unit));
    }

    // Title block.
    const int tx = w - margin - w / 3, ty = l - margin - l / 8;
    b.Line(tx, ty, w - margin, ty, 3 * unit);
    b.Line(tx, ty, tx, l - margin, 3 * unit);
    b.Line(tx, ty + (l - margin - ty) / 2, w - margin, ty + (l - margin - ty) / 2, 2 * unit);
    // Letters sized so that each line fits its box.
    auto fit = [&](const std::string &text) {
        return std::max(1, (w - margin - tx - 12 * unit) / (6 * static_cast<int>(text.size())));
    };
    const std::string title = "BRACKET ASSEMBLY", number = "DWG NO. 4711-0815 REV C";
    b.Text(tx + 6 * unit, ty + 6 * unit, title, fit(title));
    b.Text(tx + 6 * unit, ty + (l - margin - ty) / 2 + 6 * unit, number, fit(number));

    // Notes at the lower left, as drawings carry them.
    const char *notes[] = {"NOTES", "1. ALL DIMENSIONS IN MILLIMETRES", "2. BREAK ALL SHARP EDGES 0.5 X 45",
                           "3. MATERIAL AL 6061-T6", "4. FINISH ANODISE CLEAR"};
    int ny = l * 3 / 4;
    for (const char *note : notes) {
        b.Text(margin * 2, ny, note, unit);
        ny += 10 * unit;
    }
}
} // namespace

int main(int argc, char **argv)
{
    const char *usage = "usage: makedrawing [--seed N] [--specks PER_MILLE] WIDTH LENGTH OUT.pbm\n";
    uint32_t seed = 12345;
    int specks = 0;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-' && argv[arg][1] == '-'; arg += 2) {
        const std::string option = argv[arg];
        char *end = nullptr;
        const long value = std::strtol(argv[arg + 1], &end, 10);
        if (end == argv[arg + 1] || *end != '\0' || value < 0) {
            std::fprintf(stderr, "makedrawing: bad value '%s' for %s\n", argv[arg + 1], argv[arg]);
            return 2;
        }
        if (option == "--seed" && value <= 0xFFFFFFFFL)
            seed = static_cast<uint32_t>(value);
        else if (option == "--specks" && value <= 1000)
            specks = static_cast<int>(value);
        else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (argc - arg != 3) {
        std::fprintf(stderr, "%s", usage);
        return 2;
    }
    const int width = std::atoi(argv[arg]), length = std::atoi(argv[arg + 1]);
    if (width <= 0 || length <= 0 || width > 100000 || length > 100000) {
        std::fprintf(stderr, "makedrawing: bad size %s x %s\n", argv[arg], argv[arg + 1]);
        return 2;
    }
    Bitmap bitmap(width, length);
    Draw(bitmap, seed);
    if (specks > 0)
        bitmap.Speckle(specks);
    if (!bitmap.WritePbm(argv[arg + 2])) {
        std::fprintf(stderr, "makedrawing: cannot write %s\n", argv[arg + 2]);
        return 1;
    }
    return 0;
}
