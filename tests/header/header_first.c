/* The public header is valid C99 and agrees with <math.h> in either order. */
#include "tovrane.h"
#include <math.h>
int tovrane_header_first_c(void) { return (int)log1p(0.0) + TOVRANE_VERSION_MAJOR; }
