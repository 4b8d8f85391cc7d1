// Loading a module the tool will need on a thread of its own, as soon as
// the command knows it will need it, so that the load overlaps the work
// done before the first use (reading the input, decoding it) instead of
// adding to it.  The first use then finds the module loaded, or waits for
// the load under way; a module that cannot be loaded fails there, with
// the loader's message, as it would without the warm-up.
#ifndef QEL_TOOLS_IMAGE_MODULEWARMUP_H
#define QEL_TOOLS_IMAGE_MODULEWARMUP_H

#include <initializer_list>
#include <thread>

namespace raster::codecs {

// The modules of codecloader.h, for the rows that need one.
enum class ToolModule { None, Codecs, Pdf, Ocr };

class ModuleWarmup {
public:
    // Starts loading each module named (None: nothing) in turn on one
    // thread, unless an earlier warm-up asked for it; when no thread can
    // be had, each loads on its first use.
    explicit ModuleWarmup(std::initializer_list<ToolModule> modules);
    ~ModuleWarmup(); // waits for the load, so that none outlives its caller
    ModuleWarmup(const ModuleWarmup &) = delete;
    ModuleWarmup &operator=(const ModuleWarmup &) = delete;

private:
    std::thread loading_;
};

} // namespace raster::codecs

#endif
