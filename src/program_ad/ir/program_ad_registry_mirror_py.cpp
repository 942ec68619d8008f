// Module function program_ad_registry_metadata_mirror.
#include "frame/binding.hpp"
#include "program_ad/ir/program_ad_registry_mirror.hpp"

namespace oqe::program_ad {

namespace {

// Runs the registry mirror on the snapshot text and returns its compact JSON summary; a failed
// mirror's message is handed to throw_value_error instead of being returned.
std::string py_program_ad_registry_metadata_mirror(std::string_view snapshot) {
    auto summary = mirror_program_ad_registry_metadata(snapshot);
    if (!summary) throw_value_error(std::move(summary).error());
    return std::move(summary).value();
}

}  // namespace

}  // namespace oqe::program_ad

// Registers the wrapper as a module function taking one argument, `snapshot`.
OQE_FUNCTION(program_ad_registry_metadata_mirror, "(snapshot)",
             oqe::program_ad::py_program_ad_registry_metadata_mirror,
             "binding wrapper returning JSON for a metadata-only Program AD registry mirror.");
