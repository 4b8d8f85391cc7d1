// The floor `cals info` is measured against: a C++ program that does only
// what info must, as any host of the driver would do it: loads the driver
// module, opens the file, reads its header (the first page's tags) and
// prints the size.  No options, no messages, no JSON.
#include <cstdio>
#include <dlfcn.h>

#include "qelcals.h"
#include "qeltags.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: infofloor DRIVER FILE.cal\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "infofloor: %s\n", dlerror());
        return 1;
    }
    using SetupFn = int32_t (*)(int32_t *, QelIFTable *);
    auto setup = reinterpret_cast<SetupFn>(dlsym(module, "QelIFSetup"));
    QelIFTable ops{};
    int32_t number = 0;
    if (setup == nullptr || setup(&number, &ops) != 0)
        return 1;
    QelCalsDoc *doc = nullptr;
    if (ops.calsNew(&doc) != 0)
        return 1;
    TagList docTags = ops.docTags(doc);
    QelCalsPage *page = nullptr;
    if (TagSetValues(TagListFind(docTags, TagFileName), 0, TagAscii, 0, argv[2]) != 0 ||
        TagSetLong(TagListFind(docTags, TagOpenMode), 0) != 0 || ops.docOpen(doc) != 0 ||
        ops.pageOpen(doc, &page, 0, 0) != 0) {
        std::fprintf(stderr, "infofloor: cannot read %s\n", argv[2]);
        ops.calsFree(doc);
        return 1;
    }
    TagList tags = ops.pageTags(page);
    int32_t width = 0, length = 0;
    TagGetLong(TagListFind(tags, TagImageWidth), &width);
    TagGetLong(TagListFind(tags, TagImageLength), &length);
    std::printf("%s: %d x %d pels\n", argv[2], width, length);
    ops.pageClose(page);
    ops.calsFree(doc);
    return 0;
}
