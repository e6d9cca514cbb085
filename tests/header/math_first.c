#include <math.h>
#include "tovrane.h"
int tovrane_math_first_c(void) { return (int)log1p(0.0) + TOVRANE_VERSION_MINOR; }
