/* Loads the driver module as a host does and prints what it reports about
 * itself: the interface number and the format name.  Written in C, as a
 * host of the C interface would be. */
#include <dlfcn.h>
#include <stdio.h>

#include "qelcals.h"

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "libqelcals.so.1";
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "calsprobe: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    int32_t (*setup)(int32_t *, QelIFTable *);
    *(void **)&setup = dlsym(module, "QelIFSetup");
    if (setup == NULL) {
        fprintf(stderr, "calsprobe: %s has no QelIFSetup\n", path);
        dlclose(module);
        return 1;
    }
    QelIFTable table;
    int32_t number = 0;
    setup(&number, &table);
    char name[QelFormatNameSize];
    table.getName(name);
    printf("driver:    %s\ninterface: %d\nformat:    %s (%s)\n", path, (int)number, name,
           name + sizeof "CALS Files (*.CAL)");
    dlclose(module);
    return number == QelInterfaceNumber ? 0 : 1;
}
