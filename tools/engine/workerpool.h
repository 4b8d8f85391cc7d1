// Running tasks on several threads: a counter hands out the indexes, each
// thread takes the next until none are left; or, for work whose items are
// not known in advance (a tree being walked), each thread repeats a step
// until the step says there is nothing more.
#ifndef QEL_TOOLS_ENGINE_WORKERPOOL_H
#define QEL_TOOLS_ENGINE_WORKERPOOL_H

#include <cstddef>
#include <functional>

// The most threads --jobs may ask for.
constexpr long MaxJobs = 256;

// The cores this process may run on.
int DefaultJobs();

// Runs task(i) once for every i below count on up to jobs threads.
// finished, when given, sees each finished index and whether it succeeded.
void RunParallel(std::size_t count, int jobs, const std::function<bool(std::size_t)> &task,
                 const std::function<void(std::size_t, bool)> &finished);

// Runs step() on up to jobs threads, each thread again and again until
// its call returns false.  The step takes its own items (under its own
// lock); once it has returned false on one thread it must keep doing so.
void RunWorkers(int jobs, const std::function<bool()> &step);

#endif
