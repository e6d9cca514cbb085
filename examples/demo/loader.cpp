#include "loader.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char *const library_file = "libtovrane.dll";
void *open(const std::string &p) { return (void *)LoadLibraryA(p.c_str()); }
void *symbol(void *h, const char *n) { return (void *)GetProcAddress((HMODULE)h, n); }
std::string last_error() { return "error " + std::to_string(GetLastError()); }
bool exists(const std::string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
#else
const char *const library_file = "libtovrane.so";
void *open(const std::string &p) { return dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL); }
void *symbol(void *h, const char *n) { return dlsym(h, n); }
std::string last_error()
{
    const char *e = dlerror();
    return e ? e : "unknown error";
}
bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
#endif

} // namespace

bool load_tovrane(const std::string &path, Tovrane &lib, std::string &error)
{
    void *h = open(path);
    if (!h) {
        error = "cannot load " + path + ": " + last_error();
        return false;
    }
    lib.version = (tovraneversion_fn)symbol(h, "tovraneversion");
    lib.sdist = (sdist_fn)symbol(h, "sdist");
    lib.censearch = (censearch_fn)symbol(h, "censearch");
    lib.locadj = (locadj_fn)symbol(h, "locadj");
    if (!lib.version || !lib.sdist || !lib.censearch || !lib.locadj) {
        error = path + " does not export the libtovrane entry points";
        return false;
    }
    int ver[2] = {0, 0};
    if (lib.version(2, ver) != 2 || ver[0] != 2) {
        error = path + " is libtovrane " + std::to_string(ver[0]) + "." + std::to_string(ver[1]) +
                "; this demo needs interface revision 2";
        return false;
    }
    lib.major = ver[0];
    lib.minor = ver[1];
    return true;
}

std::string default_library_path(const char *argv0)
{
    // Beside the program, then in the build tree's src/, then the loader's search.
    std::string dir = argv0;
    const size_t slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    for (const std::string &candidate : {dir + "/" + library_file, dir + "/../src/" + library_file})
        if (exists(candidate))
            return candidate;
    return library_file;
}
