/* The floor that `cals check` is measured against: a bare libtiff process
 * that decodes every row of a TIFF's first page and nothing else.
 *
 *     tiffdecode sheet.tif
 */
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: tiffdecode FILE.tif\n");
        return 2;
    }
    TIFF *tif = TIFFOpen(argv[1], "r");
    if (tif == NULL)
        return 1;
    uint32_t length = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    tdata_t row = _TIFFmalloc(TIFFScanlineSize(tif));
    int status = 0;
    for (uint32_t y = 0; y < length && status == 0; ++y)
        if (TIFFReadScanline(tif, row, y, 0) < 0)
            status = 1;
    _TIFFfree(row);
    TIFFClose(tif);
    return status;
}
