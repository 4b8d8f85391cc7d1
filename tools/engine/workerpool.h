// Running tasks on several threads: a counter hands out the indexes, each
// thread takes the next until none are left.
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

#endif
