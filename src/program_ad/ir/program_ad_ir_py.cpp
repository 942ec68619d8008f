// Module functions program_ad_effect_ir_metadata_summary and
// program_ad_effect_ir_interpret_forward.
#include "frame/binding.hpp"
#include "program_ad/interp/forward.hpp"
#include "program_ad/ir/reader.hpp"

namespace oqe::program_ad {

namespace {

// Only a failed summary reaches throw_value_error, which receives the failure text unchanged; on
// success the summary JSON is returned as it stands.
std::string py_program_ad_effect_ir_metadata_summary(std::string_view serialization) {
    auto summary = program_ad_effect_ir_metadata_summary(serialization);
    if (!summary) throw_value_error(std::move(summary).error());
    return std::move(summary).value();
}

std::string py_program_ad_effect_ir_interpret_forward(std::string_view serialization,
                                                      std::vector<double> inputs) {
    // The vector is passed on as the span of inputs. The result's own refusals stay inside the
    // JSON, so only a reading failure takes the throw_value_error path.
    auto result = interpret_program_ad_effect_ir_forward(serialization, inputs);
    if (!result) throw_value_error(std::move(result).error());
    return result.value().to_json();
}

}  // namespace

}  // namespace oqe::program_ad

OQE_FUNCTION(program_ad_effect_ir_metadata_summary, "(serialization)",
             oqe::program_ad::py_program_ad_effect_ir_metadata_summary,
             "binding wrapper returning a JSON metadata summary for a Program AD IR payload.");

// Both registrations pair an exposed name and its argument text with one of the wrappers above.
OQE_FUNCTION(program_ad_effect_ir_interpret_forward, "(serialization, inputs)",
             oqe::program_ad::py_program_ad_effect_ir_interpret_forward,
             "binding wrapper returning JSON for bounded native scalar Program AD interpretation.");
