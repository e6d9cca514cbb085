// After <tgmath.h> and <cmath>, in C++.
#include <tgmath.h>
#include <cmath>
#include "tovrane.h"
double tovrane_tgmath_first_cpp(double x) { return log1p(x) + std::log1p(x); }
