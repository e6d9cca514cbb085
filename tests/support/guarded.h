// guarded.h - arrays flush against an inaccessible page, so that any
// access past either end faults; inputs can be made read-only, so that any
// write to them faults.
#ifndef TOVRANE_TESTS_GUARDED_H
#define TOVRANE_TESTS_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace tovrane_test {

enum class Flush { end, start }; // which end of the array touches the guard page

inline size_t page_size()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

// Pages: [guard][data pages...][guard]. The elements sit flush against the
// guard page on the chosen side; zero elements give a pointer into a guard
// page, which no access may touch.
template <class T> class Guarded {
public:
    Guarded(const std::vector<T> &values, Flush flush) : count_(values.size())
    {
        const size_t page = page_size();
        const size_t bytes = count_ * sizeof(T);
        data_pages_ = (bytes + page - 1) / page;
        total_ = (data_pages_ + 2) * page;
#ifdef _WIN32
        base_ = (char *)VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
#else
        void *p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : (char *)p;
#endif
        if (!base_)
            std::abort();
        char *first = base_ + page;
        if (count_ == 0) {
            data_ = (T *)(flush == Flush::end ? first : base_); // inside a guard page
            return;
        }
        protect(first, data_pages_ * page, true);
        data_ = flush == Flush::end ? (T *)(first + data_pages_ * page - bytes) : (T *)first;
        std::memcpy((void *)data_, values.data(), bytes);
    }
    ~Guarded()
    {
#ifdef _WIN32
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, total_);
#endif
    }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    T *get() const { return data_; }
    std::vector<T> values() const { return std::vector<T>(data_, data_ + count_); }
    void make_read_only()
    {
        if (count_)
            protect(base_ + page_size(), data_pages_ * page_size(), false);
    }

private:
    static void protect(char *p, size_t n, bool writable)
    {
#ifdef _WIN32
        DWORD old;
        VirtualProtect(p, n, writable ? PAGE_READWRITE : PAGE_READONLY, &old);
#else
        mprotect(p, n, writable ? PROT_READ | PROT_WRITE : PROT_READ);
#endif
    }

    size_t count_;
    size_t data_pages_ = 0;
    size_t total_ = 0;
    char *base_ = nullptr;
    T *data_ = nullptr;
};

// An input: guarded and read-only.
template <class T> struct Input : Guarded<T> {
    Input(const std::vector<T> &v, Flush f) : Guarded<T>(v, f) { this->make_read_only(); }
};

} // namespace tovrane_test

#endif
