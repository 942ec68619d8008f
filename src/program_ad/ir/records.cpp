// Storage of the texts that records cannot view in the serialization.
#include "program_ad/ir/records.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/sizes.hpp"

namespace oqe::program_ad {

IrText IrTextStore::keep(std::string_view text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
    IrText kept(copy.get(), text.size());
    texts_.push_back(std::move(copy));
    return kept;
}

void IrTextStore::new_chunk(std::size_t count) {
    // Chunks grow with the document but stay below the size that the
    // allocator maps afresh for every request (unless one list needs more).
    const std::size_t size = std::max<std::size_t>({count, std::min<std::size_t>(2 * last_chunk_, 4096), 64});
    std::size_t bytes = 0;
    if (!checked_mul(size, sizeof(IrText), bytes)) throw std::bad_alloc();
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    next_ = reinterpret_cast<IrText*>(chunks_.back().get());
    left_ = size;
    last_chunk_ = size;
}

}  // namespace oqe::program_ad
