// library.h - the library as hosts meet it: loaded at run time by file
// name, each entry point resolved by name.
#ifndef TOVRANE_TESTS_LIBRARY_H
#define TOVRANE_TESTS_LIBRARY_H

#include "tovrane.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace tovrane_test {

struct Library {
    void *handle;
    tovraneversion_fn tovraneversion;
    sdist_fn sdist;
    censearch_fn censearch;
    log1p_fn log1p;
    locadj_fn locadj;
};

inline const char *library_path()
{
    const char *env = std::getenv("TOVRANE_TEST_LIBRARY");
    return env && *env ? env : TOVRANE_LIBRARY_PATH;
}

inline void *open_library(const char *path)
{
#ifdef _WIN32
    return (void *)LoadLibraryA(path);
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void *resolve(void *handle, const char *name)
{
#ifdef _WIN32
    void *p = (void *)GetProcAddress((HMODULE)handle, name);
#else
    void *p = dlsym(handle, name);
#endif
    if (!p) {
        std::fprintf(stderr, "libtovrane: no export named %s\n", name);
        std::abort();
    }
    return p;
}

inline Library load(const char *path)
{
    Library lib{};
    lib.handle = open_library(path);
    if (!lib.handle) {
        std::fprintf(stderr, "cannot load %s\n", path);
        std::abort();
    }
    lib.tovraneversion = (tovraneversion_fn)resolve(lib.handle, "tovraneversion");
    lib.sdist = (sdist_fn)resolve(lib.handle, "sdist");
    lib.censearch = (censearch_fn)resolve(lib.handle, "censearch");
    lib.log1p = (log1p_fn)resolve(lib.handle, "log1p");
    lib.locadj = (locadj_fn)resolve(lib.handle, "locadj");
    return lib;
}

// The library under test, loaded once per test program.
inline const Library &lib()
{
    static const Library loaded = load(library_path());
    return loaded;
}

} // namespace tovrane_test

#endif
