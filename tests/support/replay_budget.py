"""The replay budget as the tests restate it: its bound of element
operations, the refusal of the charge that takes a replay past it, and both
interpreters."""
import json

import orvane_quantum_engine as oqe

OPERATIONS = 3 << 25
PER_INPUT = 16

interpreters = {
    "forward": oqe.program_ad_effect_ir_interpret_forward,
    "value_and_gradient": oqe.program_ad_effect_ir_interpret_value_and_gradient,
}


def run(mode, program, inputs):
    return json.loads(interpreters[mode](program.text(), [float(x) for x in inputs]))


def bound(n_inputs):
    return OPERATIONS + PER_INPUT * n_inputs


def operations_refusal(effect, total, n_inputs=1):
    return (f"effect {effect} would bring the replay's element operations to {total}, "
            f"beyond the bound of {bound(n_inputs)}")


def refusal(charges, n_inputs):
    """The refusal of the first charge that takes the running total past
    the bound, charges being (effect index, operations) in the order the
    replay spends them; None if none does."""
    total = 0
    for effect, count in charges:
        total += count
        if total > bound(n_inputs):
            return operations_refusal(effect, total, n_inputs)
    return None
