// The static source map of an index_map label: which source element or
// constant each output element takes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "program_ad/ir/result.hpp"

namespace oqe::program_ad {

/// One output element: a flattened source index, or a finite constant.
struct StaticSourceEntry {
    bool is_source = true;
    std::uint64_t source = 0;
    double constant = 0.0;
};

using StaticSourceMap = std::vector<StaticSourceEntry>;

/// 'index_map:<token>,<token>,...' with tokens 's<usize>' and 'c<float>',
/// read in order; the first bad token decides. Empty tokens are kept (a
/// trailing ',' is refused), and nothing is trimmed.
Expected<StaticSourceMap> parse_static_source_map(std::uint64_t effect_index, std::string_view label);

}  // namespace oqe::program_ad
