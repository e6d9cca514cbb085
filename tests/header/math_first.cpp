#include <cmath>
#include "tovrane.h"
int tovrane_math_first_cpp() { return (int)log1p(0.0) + (int)std::log1p(0.0); }
