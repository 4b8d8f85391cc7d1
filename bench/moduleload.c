/* What loading each of the tool's modules costs in a process: dlopen of
 * every path given, in turn, each timed on its own and with the page faults
 * it took, as the tool loads them (RTLD_LAZY | RTLD_LOCAL).  Give
 * libstdc++.so.6 first to leave out what every C++ program pays anyway. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long Faults(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const double start = Now();
        const long faults = Faults();
        if (dlopen(argv[i], RTLD_LAZY | RTLD_LOCAL) == NULL) {
            fprintf(stderr, "moduleload: %s\n", dlerror());
            return 1;
        }
        const char *name = strrchr(argv[i], '/');
        printf("%-20s %7.3f ms %5ld page faults\n", name != NULL ? name + 1 : argv[i], Now() - start,
               Faults() - faults);
    }
    return 0;
}
