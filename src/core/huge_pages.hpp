// Transparent huge pages for large result buffers that are written once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace oqe {

/// Asks for transparent huge pages over a large buffer: its first touches
/// then fault in 2 MiB at a time instead of 4 KiB.
inline void advise_huge_pages(void* p, std::size_t bytes) noexcept {
    constexpr std::size_t threshold = std::size_t{4} << 20;
    if (bytes < threshold) return;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const auto align = static_cast<std::uintptr_t>(page);
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + align - 1) / align * align;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / align * align;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace oqe
