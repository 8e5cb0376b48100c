// SPDX-License-Identifier: MIT
// Loads the library named on the command line with dlopen, looks up a
// class's vtable, unloads it with dlclose, and checks that it is gone
// from the process's mappings: nothing in it may pin it in memory.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool isMapped(const std::string &path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: unload LIBRARY\n");
        return 2;
    }
    char *resolved = realpath(argv[1], nullptr);
    if (!resolved) {
        std::fprintf(stderr, "unload: no such library: %s\n", argv[1]);
        return 1;
    }
    const std::string path(resolved);
    std::free(resolved);

    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "unload: dlopen failed: %s\n", dlerror());
        return 1;
    }
    if (!isMapped(path)) {
        std::fprintf(stderr, "unload: %s loaded but not found in /proc/self/maps\n", path.c_str());
        return 1;
    }
    if (!dlsym(library, "_ZTV8VISAComm")) {
        std::fprintf(stderr, "unload: the library has no VISAComm vtable\n");
        return 1;
    }
    if (dlclose(library) != 0) {
        std::fprintf(stderr, "unload: dlclose failed: %s\n", dlerror());
        return 1;
    }
    if (isMapped(path)) {
        std::fprintf(stderr, "unload: %s is still mapped after dlclose\n", path.c_str());
        return 1;
    }
    std::printf("loaded and unloaded %s\n", path.c_str());
    return 0;
}
