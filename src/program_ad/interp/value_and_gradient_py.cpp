// Module function program_ad_effect_ir_interpret_value_and_gradient.
#include "frame/binding.hpp"
#include "program_ad/interp/value_and_gradient.hpp"

namespace oqe::program_ad {

namespace {

// Runs the value-and-gradient driver on the serialized document and returns its JSON. A reader
// failure is raised through throw_value_error. A refused replay is still returned as JSON.
std::string py_program_ad_effect_ir_interpret_value_and_gradient(std::string_view serialization,
                                                                 const std::vector<double>& inputs) {
    auto result = interpret_program_ad_effect_ir_value_and_gradient(serialization, inputs);
    // Only a reader failure reaches this branch; every other refusal arrives as a fail-closed
    // result and is written out below like a supported one.
    if (!result.ok()) throw_value_error(std::move(result).error());
    return result.value().to_json();
}

}  // namespace

OQE_FUNCTION(program_ad_effect_ir_interpret_value_and_gradient, "(serialization, inputs)",
             py_program_ad_effect_ir_interpret_value_and_gradient,
             "binding wrapper returning JSON for bounded native scalar Program AD value+gradient replay.");

}  // namespace oqe::program_ad
