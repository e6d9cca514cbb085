/* After <tgmath.h>, whose log1p is a type-generic macro. */
#include <tgmath.h>
#include "tovrane.h"
double tovrane_tgmath_first_c(double x) { return log1p(x) + (log1p)(x) + log1p(1.0f); }
