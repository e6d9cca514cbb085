/* Before <tgmath.h>: the declaration stays the one tgmath's macro reaches. */
#include "tovrane.h"
#include <tgmath.h>
double tovrane_header_then_tgmath_c(double x) { return log1p(x) + TOVRANE_VERSION_MAJOR; }
