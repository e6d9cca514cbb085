#include "common.h"

extern "C" TOVRANE_API TOVRANE_ENTRY int TOVRANE_CALL tovraneversion(int len, int *ver)
{
    if (len <= 1)
        return 0;
    ver[0] = TOVRANE_VERSION_MAJOR;
    ver[1] = TOVRANE_VERSION_MINOR;
    return 2;
}
