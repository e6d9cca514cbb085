// fuzz_input.h - turns fuzzer bytes into sizes and values: the first bytes
// choose the sizes and parameters, the rest become doubles, special values
// included. Reading past the end yields zeros.
#ifndef TOVRANE_FUZZ_INPUT_H
#define TOVRANE_FUZZ_INPUT_H

#include "bits.h"
#include "kernel_sets.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using tovrane_test::from_bits;
using tovrane_test::kernel_sets;
using tovrane_test::same;

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}

    uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

    // An int in [lo, hi].
    int in_range(int lo, int hi) { return lo + (int)(byte() % (unsigned)(hi - lo + 1)); }

    double value()
    {
        const uint8_t kind = byte();
        switch (kind % 16) {
        case 0: return from_bits(0x7ff8000000000000ull | (uint64_t)byte() << 8);  // quiet NaN, payload
        case 1: return from_bits(0xfff0000000000001ull | (uint64_t)byte() << 40); // signalling NaN, negative
        case 2: return kind & 16 ? -inf() : inf();
        case 3: return kind & 16 ? -0.0 : 0.0;
        case 4: return (kind & 16 ? -1 : 1) * std::numeric_limits<double>::denorm_min() * (1 + byte());
        case 5: return (kind & 16 ? -1 : 1) * 1e200 * (1 + byte() % 4);
        case 6: return (kind & 16 ? -1 : 1) * 1e-160 * (1 + byte() % 4);
        case 7: return (kind & 16 ? -1 : 1) * std::numeric_limits<double>::max();
        case 8: {
            uint64_t b = 0;
            for (int i = 0; i < 8; i++)
                b = b << 8 | byte();
            return from_bits(b);
        }
        default: return (int)(kind >> 4) - 8 + (kind % 16 == 9 ? 0.5 : 0.0); // small: ties, equal values
        }
    }

    std::vector<double> values(size_t n)
    {
        std::vector<double> v(n);
        for (double &e : v)
            e = value();
        return v;
    }

private:
    static double inf() { return std::numeric_limits<double>::infinity(); }

    const uint8_t *p_, *end_;
};

// A property that does not hold is a finding: stop with the reason.
#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

#endif
