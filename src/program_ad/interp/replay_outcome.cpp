// Compact JSON of the fields shared by both replays.
#include "program_ad/interp/replay_outcome.hpp"

namespace oqe::program_ad {

// Opens the object without closing it, so a replay can write its own fields between this and
// write_tail; "value" goes out as null whenever it is unset.
void ReplayOutcome::write_head(CompactWriter& w) const {
    w.begin_object();
    w.key("supported");
    w.value_bool(supported);
    w.key("value");
    if (value) {
        w.value_number(*value);
    } else {
        w.value_null();
    }
}

// Must come last, after write_head and the replay's own fields, because it closes the object
// write_head opened; reasons are written in their stored order.
void ReplayOutcome::write_tail(CompactWriter& w, std::string_view claim_boundary) const {
    w.key("effect_count");
    w.value_unsigned(effect_count);
    w.key("supported_effect_count");
    w.value_unsigned(supported_effect_count);
    w.key("blocked_reasons");
    w.begin_array();
    for (const auto& reason : blocked_reasons) w.value_string(reason);
    w.end_array();
    w.key("claim_boundary");
    w.value_string(claim_boundary);
    w.end_object();
}

}  // namespace oqe::program_ad
