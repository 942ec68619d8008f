// Preloaded into a test interpreter: while armed, every C++ allocation
// through operator new fails with std::bad_alloc. The interpreter allocates
// with malloc, so only the engine's C++ code sees the failures.
#include <cstdlib>
#include <new>

namespace {
bool armed = false;
}

extern "C" __attribute__((visibility("default"))) void oqe_test_fail_new(int on) {
    armed = on != 0;
}

void* operator new(std::size_t n) {
    if (armed) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
