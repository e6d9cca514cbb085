// floors_avx512.cpp - the AVX-512 chains of floors.h, built with -mavx512f.
#include "floors.h"

namespace floors {
double avx512_add_work() { return chains<tovrane::simd::V8>(Add{}); }
double avx512_mul_work() { return chains<tovrane::simd::V8>(Multiply{}); }
} // namespace floors
