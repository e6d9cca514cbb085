/*
 * quickstart - the smallest host: load libtovrane at run time, check the
 * interface revision, measure one sign-invariant distance.
 * Usage: quickstart [LIBRARY]
 */
#include "tovrane.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
#  define DEFAULT_LIBRARY "libtovrane.dll"
static void *open_library(const char *p) { return (void *)LoadLibraryA(p); }
static void *symbol(void *h, const char *n) { return (void *)GetProcAddress((HMODULE)h, n); }
/* The loader's reason, as the system words it. */
static void print_load_error(const char *p)
{
    const DWORD code = GetLastError();
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text,
                   sizeof text, NULL);
    for (size_t n = strlen(text); n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'); n--)
        text[n - 1] = '\0';
    fprintf(stderr, "quickstart: cannot load %s: error %lu: %s\n", p, (unsigned long)code, text);
}
#else
#  include <dlfcn.h>
#  define DEFAULT_LIBRARY "libtovrane.so"
static void *open_library(const char *p) { return dlopen(p, RTLD_NOW | RTLD_LOCAL); }
static void *symbol(void *h, const char *n) { return dlsym(h, n); }
static void print_load_error(const char *p)
{
    fprintf(stderr, "quickstart: cannot load %s: %s\n", p, dlerror());
}
#endif

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : DEFAULT_LIBRARY;
    void *lib = open_library(path);
    if (!lib) {
        print_load_error(path);
        return 1;
    }
    tovraneversion_fn version = (tovraneversion_fn)symbol(lib, "tovraneversion");
    sdist_fn distance = (sdist_fn)symbol(lib, "sdist");
    int ver[2];
    if (!version || !distance || version(2, ver) != 2 || ver[0] != 2) {
        fprintf(stderr, "quickstart: %s is not libtovrane 2.x\n", path);
        return 1;
    }
    printf("libtovrane %d.%d loaded from %s\n", ver[0], ver[1], path);

    /* A profile and its negation with one missing entry: a flipped match. */
    const double x[] = {2, 4, 6, NAN}, y[] = {-1, -2, -3, 5};
    double d = 0;
    const int code = distance(4, x, y, &d);
    printf("sdist((2, 4, 6, NaN), (-1, -2, -3, 5)) = %+d, d = %.17g\n", code, d);
    return 0;
}
