// loader.h - the library as the demo meets it: loaded at run time by path,
// each entry point resolved by name, the interface revision checked first.
#pragma once

#include "tovrane.h"

#include <string>

struct Tovrane {
    tovraneversion_fn version = nullptr;
    sdist_fn sdist = nullptr;
    censearch_fn censearch = nullptr;
    locadj_fn locadj = nullptr;
    int major = 0, minor = 0;
};

// Loads the library at `path`; on failure returns false with a message.
bool load_tovrane(const std::string &path, Tovrane &lib, std::string &error);

// Where the library is looked for when no --library is given.
std::string default_library_path(const char *argv0);
