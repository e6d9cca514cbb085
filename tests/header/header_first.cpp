// The public header is valid C++ and agrees with <cmath> in either order.
#include "tovrane.h"
#include <cmath>
int tovrane_header_first_cpp() { return (int)log1p(0.0) + (int)std::log1p(0.0); }
