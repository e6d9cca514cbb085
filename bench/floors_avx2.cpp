// floors_avx2.cpp - the AVX2 chains of floors.h, built with -mavx2.
#include "floors.h"

namespace floors {
double avx2_add_work() { return chains<tovrane::simd::V4>(Add{}); }
double avx2_div_work() { return chains<tovrane::simd::V4>(Divide{}); }
double avx2_sqrt_work() { return chains<tovrane::simd::V4>(Root{}); }
} // namespace floors
