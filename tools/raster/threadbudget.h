// One budget of threads for the whole process, shared by the sheets being
// coded at once: each of n sheets in flight may code on about cores / n
// threads.  A single large sheet gets every core; a batch of many files
// on --jobs workers codes each on one thread, rather than every worker
// starting a thread per core and the machine running jobs x cores busy
// threads.
#ifndef QEL_TOOLS_THREADBUDGET_H
#define QEL_TOOLS_THREADBUDGET_H

namespace raster {

// The cores this process may run on.
unsigned BudgetCores();

// Held while a sheet is converted: counts it among the sheets in flight.
class SheetInFlight {
public:
    SheetInFlight();
    ~SheetInFlight();
    SheetInFlight(const SheetInFlight &) = delete;
    SheetInFlight &operator=(const SheetInFlight &) = delete;
};

// The threads a sheet starting now may code on: at least 1.
unsigned ThreadsPerSheet();

} // namespace raster

#endif
