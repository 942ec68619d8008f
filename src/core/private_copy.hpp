// Inputs read once. A caller's array may be rewritten while a call runs
// (shared memory, other threads or processes), so whatever addresses memory
// or sizes a buffer is copied out of it once and validated on the copy; the
// kernel then reads only the copy.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>

#include "core/huge_pages.hpp"
#include "core/sizes.hpp"

namespace oqe {

/// A private copy of a span, taken with one read of each element. The
/// storage is left uninitialised before the copy, and a large one is advised
/// onto huge pages: a large index array costs one memcpy, not a zero fill and
/// a fault per small page as well.
template <class T>
class PrivateCopy {
public:
    PrivateCopy() = default;
    explicit PrivateCopy(std::span<const T> source) : size_(source.size()) {
        std::size_t bytes;
        if (!checked_mul(size_, sizeof(T), bytes)) throw std::bad_alloc();
        if (size_ == 0) return;
        data_ = std::make_unique_for_overwrite<T[]>(size_);
        advise_huge_pages(data_.get(), bytes);
        std::memcpy(data_.get(), source.data(), bytes);
    }

    const T* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    const T* begin() const noexcept { return data_.get(); }
    const T* end() const noexcept { return data_.get() + size_; }
    std::span<const T> span() const noexcept { return {data_.get(), size_}; }
    operator std::span<const T>() const noexcept { return span(); }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

template <class T>
PrivateCopy<T> private_copy(std::span<const T> source) {
    return PrivateCopy<T>(source);
}

}  // namespace oqe
