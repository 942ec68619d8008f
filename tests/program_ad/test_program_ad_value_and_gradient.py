import json
import math

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import orvane_quantum_engine as oqe
from support.program_ad_arrays import central_difference

vg = getattr(oqe, "program_ad_effect_ir_interpret_value_and_gradient")

CLAIM = (
    "bounded_native_program_ad_ir_elementwise_structural_array_static_source_map_static_reductions_"
    "static_signal_primitives_static_interpolation_primitives_static_stencil_primitives_static_"
    "cumulative_primitives_value_and_gradient_static_linalg_primitives_dynamic_boundary_fail_"
    "closed_audit_executed_branch_view_assignment_and_expression_alias_metadata_only_no_llvm_jit"
)
UNSUPPORTED_ARRAY = "effect {} operation {} is outside bounded native elementwise/structural array value+gradient replay"


class Program:
    """A Program AD document built effect by effect, in ordering order."""

    def __init__(self):
        self.ssa = []
        self.effects = []
        self.alias_edges = []
        self.control_regions = []
        self.phi_nodes = []

    def _effect(self, kind, target, inputs, operation, ordering=None, index=None):
        self.effects.append({
            "index": len(self.effects) if index is None else index,
            "kind": kind,
            "target": target,
            "inputs": list(inputs),
            "version": 0,
            "ordering": len(self.effects) if ordering is None else ordering,
            "operation": operation,
        })
        return target

    def declare(self, name, shape):
        self.ssa.append({"name": name, "producer": 0, "version": 0, "shape": list(shape),
                         "dtype": "float64", "effect": 0})

    def param(self, name, shape=(), **kw):
        self.declare(name, shape)
        return self._effect("parameter", name, [], "parameter", **kw)

    def op(self, operation, inputs, target=None, kind="operation", **kw):
        target = target or f"v{len(self.effects)}"
        self.declare(target, ())
        return self._effect(kind, target, [str(i) for i in inputs], operation, **kw)

    def text(self):
        return json.dumps({
            "format": "program_ad_effect_ir.v1",
            "ssa_values": self.ssa,
            "effects": self.effects,
            "alias_edges": self.alias_edges,
            "control_regions": self.control_regions,
            "phi_nodes": self.phi_nodes,
            "bytecode_offsets": [],
        })


def run(program, inputs):
    text = program.text() if isinstance(program, Program) else program
    out = vg(text, [float(x) for x in inputs])
    assert isinstance(out, str)
    result = json.loads(out)
    assert list(result) == ["supported", "value", "gradient", "parameter_targets", "effect_count",
                            "supported_effect_count", "blocked_reasons", "claim_boundary"]
    assert result["claim_boundary"] == CLAIM
    if result["supported"]:
        assert result["blocked_reasons"] == []
    else:
        assert result["value"] is None and result["gradient"] == [] and result["parameter_targets"] == []
        assert len(result["blocked_reasons"]) == 1
    return result


def refusal(program, inputs):
    r = run(program, inputs)
    assert not r["supported"]
    return r["blocked_reasons"][0], r["effect_count"], r["supported_effect_count"]


def matrix_program(op, n_params, extra=()):
    """Parameters p0.. feeding one operator effect; a trace effect makes it the objective."""
    p = Program()
    names = [p.param(f"p{i}") for i in range(n_params)]
    out = p.op(op, list(names) + list(extra))
    p.op("linalg:trace:1x1", [out])
    return p


def well_conditioned(rng, n):
    return rng.normal(size=(n, n)) + n * np.eye(n)


# ---------------------------------------------------------------- values


def test_det_2x2_value_gradient_and_labels():
    p = Program()
    names = [p.param(n) for n in "abcd"]
    p.op("linalg:det:2x2", names)
    r = run(p, [2.0, 3.0, 5.0, 7.0])
    assert r["supported"]
    assert r["value"] == 2.0 * 7.0 - 3.0 * 5.0
    assert r["gradient"] == [7.0, -5.0, -3.0, 2.0]
    assert r["parameter_targets"] == ["a", "b", "c", "d"]
    assert (r["effect_count"], r["supported_effect_count"]) == (5, 5)


def test_det_3x3_closed_form_grouping_is_bit_exact(rng):
    m = rng.normal(size=9)
    a, b, c, d, e, f, g, h, i = m
    r = run(matrix_program("linalg:det:3x3", 9), m)
    assert r["value"] == (a * (e * i - f * h) - b * (d * i - f * g)) + c * (d * h - e * g)


@pytest.mark.parametrize("op, n", [("linalg:det:2x2", 2), ("linalg:det:3x3", 3), ("linalg:det:1x1", 1),
                                   ("linalg:det:+2x2", 2), ("linalg:det:4x4", 4), ("linalg:det:5x5", 5)])
def test_det_gradient_is_det_times_inverse_transpose(rng, op, n):
    a = well_conditioned(rng, n)
    r = run(matrix_program(op, n * n), a.ravel())
    assert r["supported"]
    assert r["value"] == pytest.approx(np.linalg.det(a), rel=1e-12)
    expected = np.linalg.det(a) * np.linalg.inv(a).T
    np.testing.assert_allclose(r["gradient"], expected.ravel(), rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("n, row, col", [(2, 0, 1), (3, 2, 0), (4, 1, 3), (1, 0, 0), (5, 4, 2)])
def test_inverse_entry_value_and_gradient_against_numpy(rng, n, row, col):
    a = well_conditioned(rng, n)
    inv = np.linalg.inv(a)
    r = run(matrix_program(f"linalg:inv:{n}x{n}:{row}:{col}", n * n), a.ravel())
    assert r["supported"]
    assert r["value"] == pytest.approx(inv[row, col], rel=1e-12)
    expected = -np.outer(inv[row, :], inv[:, col])
    np.testing.assert_allclose(r["gradient"], expected.ravel(), rtol=1e-10, atol=1e-13)


@pytest.mark.parametrize("n, k, label_rhs, row, col", [
    (2, 1, "2", 1, None), (2, 1, "2x1", 1, 0), (3, 2, "3x2", 0, 1), (4, 3, "4x3", 3, 2), (1, 1, "1", 0, None),
])
def test_solve_entry_value_and_gradient_against_numpy(rng, n, k, label_rhs, row, col):
    a = well_conditioned(rng, n)
    b = rng.normal(size=(n, k))
    label = f"linalg:solve:{n}x{n}:rhs:{label_rhs}:{row}" + ("" if col is None else f":{col}")
    c = 0 if col is None else col
    x = np.linalg.solve(a, b)
    r = run(matrix_program(label, n * n + n * k), np.concatenate([a.ravel(), b.ravel()]))
    assert r["supported"]
    assert r["value"] == pytest.approx(x[row, c], rel=1e-12)
    inv = np.linalg.inv(a)
    da = -np.outer(inv[row, :], x[:, c])
    db = np.zeros((n, k))
    db[:, c] = inv[row, :]
    np.testing.assert_allclose(r["gradient"], np.concatenate([da.ravel(), db.ravel()]), rtol=1e-10, atol=1e-13)


def test_solve_vector_and_matrix_labels_agree(rng):
    a, b = well_conditioned(rng, 2), rng.normal(size=2)
    inputs = np.concatenate([a.ravel(), b])
    one = run(matrix_program("linalg:solve:2x2:rhs:2:1", 6), inputs)
    two = run(matrix_program("linalg:solve:2x2:rhs:2x1:1:0", 6), inputs)
    assert one["value"] == two["value"] and one["gradient"] == two["gradient"]


def test_trace_sums_from_positive_zero_in_input_order_without_count_test():
    r = run(matrix_program("linalg:trace:3x3", 2), [0.1, 0.2])
    assert r["value"] == 0.1 + 0.2 and r["gradient"] == [1.0, 1.0]
    p = Program()
    p.param("x")
    p.op("linalg:trace:2x2", [])
    r = run(p, [1.0])
    assert r["value"] == 0.0 and math.copysign(1.0, r["value"]) == 1.0 and r["gradient"] == [0.0]


def test_general_determinant_row_swap_flips_the_sign():
    r = run(matrix_program("linalg:det:02x02", 4), [0.0, 1.0, 1.0, 0.0])
    assert r["value"] == -1.0 and r["gradient"] == [0.0, -1.0, -1.0, 0.0]


@pytest.mark.parametrize("matrix", [[0.0, 2.0, 0.0, 3.0], [-0.0, 2.0, 0.0, -3.0], [2.0, 1.0, 4.0, 2.0]])
def test_general_determinant_of_singular_matrix(matrix):
    # The value is +0.0 (seen through z * 0 - 0, which keeps the sign of z);
    # the gradient needs the inverse and is refused.
    p = Program()
    names = [p.param(f"p{i}") for i in range(4)]
    z = p.op("linalg:det:02x02", names)
    p.op("linalg:det:2x2", [z, "1", "0", "0"])
    r = run(p, matrix)
    assert r["supported"] and r["value"] == 0.0 and math.copysign(1.0, r["value"]) == 1.0
    assert refusal(matrix_program("linalg:det:02x02", 4), matrix) == ("linalg 2x2 matrix is singular", 6, 6)


def test_general_inverse_keeps_upper_row_on_pivot_ties():
    # Column 0 holds 2 and -2: the tie keeps row 0 as pivot.
    a = np.array([[2.0, 1.0 / 3.0, 0.7, 0.1], [-2.0, 0.3, 1.1, 0.9],
                  [1.0, 1.7, 0.2, 0.4], [0.5, 0.6, 1.3, 2.1]])

    def gauss_jordan(a, pick):
        n = len(a)
        m = [list(map(float, a[r])) + [1.0 if c == r else 0.0 for c in range(n)] for r in range(n)]
        for k in range(n):
            p = pick(m, k)
            m[k], m[p] = m[p], m[k]
            piv = m[k][k]
            m[k] = [v / piv for v in m[k]]
            for r in range(n):
                u = m[r][k]
                if r != k and u != 0.0:
                    m[r] = [m[r][j] - m[k][j] * u for j in range(2 * n)]
        return [m[r][n:] for r in range(n)]

    def upper(m, k):
        best = k
        for r in range(k + 1, len(m)):
            if abs(m[r][k]) > abs(m[best][k]):
                best = r
        return best

    expected = gauss_jordan(a, upper)
    for row in range(4):
        for col in range(4):
            r = run(matrix_program(f"linalg:inv:4x4:{row}:{col}", 16), a.ravel())
            assert r["value"] == expected[row][col]
    np.testing.assert_allclose(expected, np.linalg.inv(a), rtol=1e-12)


def test_inverse_2x2_closed_form_divides_by_det():
    r = run(matrix_program("linalg:inv:2x2:0:0", 4), [1.0, 2.0, 3.0, 4.0])
    assert r["value"] == 4.0 / -2.0


def test_chained_program_gradient_matches_central_differences(rng):
    p = Program()
    a = [p.param(f"a{i}") for i in range(9)]
    s = p.param("s")
    det3 = p.op("linalg:det:3x3", a)
    inv = p.op("linalg:inv:3x3:1:2", a)
    sol = p.op("linalg:solve:2x2:rhs:2:0", [a[0], a[1], s, a[4], det3, "0.5"])
    tr = p.op("linalg:trace:3x3", [det3, inv, "2.5"])
    p.op("linalg:det:2x2", [tr, sol, inv, s])
    x = np.concatenate([well_conditioned(rng, 3).ravel(), [1.7]])
    r = run(p, x)
    assert r["supported"] and r["parameter_targets"] == [f"a{i}" for i in range(9)] + ["s"]
    np.testing.assert_allclose(r["gradient"], central_difference(p, x), rtol=1e-6, atol=1e-6)


def test_number_literal_operands_receive_nothing_and_unused_parameters_get_zero():
    q = Program()
    x = q.param("x")
    q.param("y")
    q.op("linalg:det:2x2", [x, "2", "-1e0", ".5"])
    r = run(q, [3.0, 4.0])
    assert r["value"] == 3.0 * 0.5 + 2.0 and r["gradient"] == [0.5, 0.0]


def _scalar_programs(rng):
    p = Program()
    a = [p.param(f"a{i}") for i in range(16)]
    d4 = p.op("linalg:det:4x4", a)
    d3 = p.op("linalg:det:3x3", a[:9])
    inv = p.op("linalg:inv:4x4:2:1", a)
    sol = p.op("linalg:solve:3x3:rhs:3x2:1:1", a[:9] + [d4, d3, inv, "0.25", "-1.5", a[15]])
    d2 = p.op("linalg:det:2x2", [d4, sol, inv, d3])
    p.op("linalg:trace:2x2", [d2, sol, "1e-3", a[3]])
    yield p, rng.normal(size=16) + 4 * np.eye(4).ravel()
    q = Program()
    b = [q.param(f"b{i}") for i in range(9)]
    g = q.op("linalg:det:+3x3", b)
    h = q.op("linalg:inv:3x3:0:2", b)
    sol = q.op("linalg:solve:2x2:rhs:2:0", [g, h, b[2], b[8], b[0], "3"])
    q.op("linalg:trace:1x1", [sol])
    yield q, rng.normal(size=9) + 3 * np.eye(3).ravel()


def test_value_is_bit_identical_to_the_forward_interpreter(rng):
    for program, x in _scalar_programs(rng):
        text = program.text()
        forward = json.loads(oqe.program_ad_effect_ir_interpret_forward(text, list(x)))
        replay = run(text, x)
        assert forward["supported"] and replay["supported"]
        assert replay["value"].hex() == forward["value"].hex()
        np.testing.assert_allclose(replay["gradient"], central_difference(program, x), rtol=1e-6, atol=1e-6)


# ------------------------------------------------------ parameter targets


def test_parameter_targets_flatten_row_major_in_evaluation_order():
    p = Program()
    p.param("w", shape=(2, 3))
    p.param("v", shape=(1,))
    p.param("x")
    r = run(p, np.arange(8.0))
    assert r["supported"] and r["value"] == 7.0
    assert r["parameter_targets"] == [f"w[{i}]" for i in range(6)] + ["v[0]", "x"]
    assert r["gradient"] == [0.0] * 7 + [1.0]


def test_evaluation_order_is_stable_by_ordering():
    p = Program()
    p.param("A", ordering=2)
    p.param("B", ordering=1)
    p.param("C", ordering=1)
    r = run(p, [1.0, 2.0, 3.0])
    assert r["parameter_targets"] == ["B", "C", "A"]
    assert r["value"] == 3.0 and r["gradient"] == [0.0, 0.0, 1.0]


def test_later_ssa_declaration_gives_the_declared_shape():
    p = Program()
    p.declare("x", (2,))
    p.param("x")
    r = run(p, [4.0])
    assert r["parameter_targets"] == ["x"] and r["value"] == 4.0


# ------------------------------------------------------------- refusals


def test_reader_errors_raise_value_error():
    with pytest.raises(ValueError):
        vg("{", [])


def test_no_effects_wins_over_a_nan_input():
    assert refusal(Program(), [math.nan]) == ("program AD IR contains no effects", 0, 0)


def test_non_finite_input_wins_over_unsafe_alias():
    p = Program()
    p.param("x")
    p.alias_edges.append({"source": "a", "target": "b", "kind": "copy_alias", "version": 0})
    assert refusal(p, [math.inf]) == ("Native Program AD value+gradient inputs must be finite", 1, 0)
    assert refusal(p, [1.0]) == (
        "non-view alias-bearing Program AD IR is outside bounded native scalar value+gradient replay", 1, 0)


def test_branch_metadata_message_passes_through():
    p = Program()
    p.param("x")
    p._effect("operation", "b", ["x"], "branch:c:True")
    assert refusal(p, [1.0]) == ("branch effect 1 must have kind control_branch", 2, 0)


def test_branch_effect_yields_direction_and_no_gradient():
    p = Program()
    x = p.param("x")
    p.declare("b", ())
    p._effect("control_branch", "b", [], "branch:c:True")
    p.op("linalg:det:2x2", [x, "b", "b", "3"])
    r = run(p, [2.0])
    assert r["value"] == 2.0 * 3.0 - 1.0 and r["gradient"] == [3.0]


@pytest.mark.parametrize("build, inputs, expected", [
    # parameter count by kind, total against the inputs
    (lambda p: (p.param("x"), p.param("w", (2,))), [1, 2, 3, 4],
     ("Program AD IR flattened parameter count 3 does not match input count 4", 2, 0)),
    (lambda p: p._effect("parameter", "x", [], "parameter"), [1.0],
     ("effect 0 target x is missing SSA shape metadata", 1, 0)),
    (lambda p: p.param("x", (2, 0)), [],
     ("Program AD shaped values must have non-zero dimensions", 1, 0)),
    (lambda p: p.param("x", (2**32, 2**32)), [],
     ("Program AD shaped value size overflowed", 1, 0)),
    # a declared total that wraps around to the input count is caught at binding
    (lambda p: (p.param("a"), p.param("b", (2**64 - 1,)), p.param("c")), [1.0],
     ("Program AD parameter input index overflowed", 3, 1)),
    (lambda p: (p.param("a", (2**63,)), p.param("b", (2**63,))), [],
     ("effect 0 parameter input is missing flattened values", 2, 0)),
])
def test_parameter_binding_refusals(build, inputs, expected):
    p = Program()
    build(p)
    assert refusal(p, inputs) == expected


def test_kind_and_operation_of_parameters_must_agree():
    p = Program()
    p.param("x")
    p.declare("y", ())
    p._effect("input", "y", [], "parameter")
    assert refusal(p, [1.0]) == ("effect 1 operation parameter must have kind parameter", 2, 1)
    q = Program()
    q.declare("y", ())
    q._effect("parameter", "y", ["1", "2"], "linalg:trace:1x1")
    q.param("x")
    assert refusal(q, [1.0, 2.0]) == ("effect 0 kind parameter must have operation parameter", 2, 0)


@pytest.mark.parametrize("operation", ["Sum", "maximum", "cummax:axis:0:shape:2:out:0", "Reshape",
                                       "stacked", "linalg:qr:2x2:0:0", "linalg:diagonal:2x2:0",
                                       "Linalg:trace:1x1"])
def test_operations_outside_the_replay_fail_closed(operation):
    p = Program()
    x = p.param("x")
    p.op("linalg:trace:1x1", [x])
    p.op(operation, [x, x])
    assert refusal(p, [2.0]) == (UNSUPPORTED_ARRAY.format(2, operation), 3, 2)


def test_missing_operation_is_refused_with_its_position():
    p = Program()
    p.param("x")
    p.declare("y", ())
    p._effect("operation", "y", ["x"], None)
    assert refusal(p, [1.0]) == ("effect 1 target y has no opcode-bearing operation metadata", 2, 1)


def test_scalar_linalg_needs_every_stored_value_scalar():
    p = Program()
    x = p.param("x")
    p.param("w", (1,))
    p.op("linalg:det:2x2", [x, x, x, x])
    assert refusal(p, [1.0, 2.0]) == ("Program AD value with shape [1] is not scalar", 3, 2)


@pytest.mark.parametrize("operation, n_inputs, message", [
    ("linalg:det:2x2", 3, "effect 1 linalg:det:2x2 requires four operands"),
    ("linalg:det:3x3", 4, "effect 1 linalg:det:3x3 requires nine operands"),
    ("linalg:det:+2x2", 3, "effect 1 linalg:det:+2x2 requires 4 operands"),
    ("linalg:det:2x2:x", 4, "effect 1 linalg:det:2x2:x has no determinant dimension"),
    ("linalg:det:2x3", 6, "effect 1 linalg:det:2x3 has no determinant dimension"),
    ("linalg:det:4294967296x4294967296", 1, "effect 1 linalg:det:4294967296x4294967296 has no determinant dimension"),
    ("linalg:inv:2x2:0:2", 4, "effect 1 linalg:inv:2x2:0:2 has no inverse index"),
    ("linalg:inv:3X3:0:0", 9, "effect 1 linalg:inv:3X3:0:0 has no inverse index"),
    ("linalg:inv:2x2:0:0", 3, "effect 1 linalg:inv:2x2:0:0 requires 4 operands"),
    ("linalg:solve:2x2:rhs:3:0", 6, "effect 1 linalg:solve:2x2:rhs:3:0 has no solution index"),
    ("linalg:solve:2x2:rhs:2x0:0:0", 4, "effect 1 linalg:solve:2x2:rhs:2x0:0:0 has no solution index"),
    ("linalg:solve:2x2:rhs:2x2:0:0", 6, "effect 1 linalg:solve:2x2:rhs:2x2:0:0 requires 8 operands"),
    ("linalg:solve:3x3:rhs:3x18446744073709551614:0:0", 9,
     "effect 1 linalg:solve:3x3:rhs:3x18446744073709551614:0:0 has no solution index"),
])
def test_scalar_linalg_label_and_count_refusals(operation, n_inputs, message):
    p = Program()
    x = p.param("x")
    p.op(operation, [x] * n_inputs)
    assert refusal(p, [1.5]) == (message, 2, 1)


@pytest.mark.parametrize("label, ok", [
    ("linalg:inv:2x2:+1:0", True), ("linalg:inv:02x2:1:0", True), ("linalg:inv:2x02:1:00", True),
    ("linalg:inv:2x2:-0:0", False), ("linalg:inv:2x2:1:", False), ("linalg:inv:2x2:+:0", False),
    ("linalg:inv:2x2: 1:0", False), ("linalg:inv:2x2:18446744073709551617:0", False),
    ("linalg:inv:2x2:1:0:", False), ("linalg:inv:x2:1:0", False), ("linalg:inv:2x2x2:1:0", False),
])
def test_inverse_label_integer_forms(label, ok):
    r = run(matrix_program(label, 4), [1.0, 2.0, 3.0, 4.0])
    if ok:
        assert r["supported"] and r["value"] == -3.0 / -2.0
    else:
        assert r["blocked_reasons"] == [f"effect 4 {label} has no inverse index"]


@pytest.mark.parametrize("operation, matrix, message", [
    ("linalg:inv:2x2:0:1", [1, 2, 2, 4], "linalg 2x2 matrix is singular"),
    ("linalg:inv:3x3:0:1", [1, 2, 3, 2, 4, 6, 0, 1, 1], "linalg 3x3 matrix is singular"),
    ("linalg:inv:4x4:0:1", [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1], "linalg 4x4 matrix is singular"),
    ("linalg:inv:1x1:0:0", [1e-320], "linalg 1x1 inverse is non-finite"),
    ("linalg:det:4x4", [1e200, 0, 0, 0, 0, 1e200, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1], "linalg 4x4 determinant is non-finite"),
    ("linalg:solve:2x2:rhs:2:0", [0, 0, 0, 0, 1, 1], "linalg 2x2 matrix is singular"),
])
def test_singular_and_non_finite_linalg_refusals(operation, matrix, message):
    p = Program()
    x = p.param("x")
    p.op(operation, [x] + [repr(float(v)) for v in matrix[1:]])
    assert refusal(p, [float(matrix[0])]) == (message, 2, 1)


def test_operand_that_is_neither_value_nor_literal():
    p = Program()
    x = p.param("x")
    p.op("linalg:trace:1x1", [x, "1e", "z"])
    assert refusal(p, [1.0]) == ("operand 1e is neither an SSA value nor a scalar literal", 2, 1)


# ------------------------------------------------------ driver decisions


def test_final_inverse_or_solve_entry_is_blocked_after_evaluation():
    for op, n in (("linalg:inv:2x2:0:1", 4), ("linalg:solve:1x1:rhs:1:0", 2)):
        p = Program()
        names = [p.param(f"p{i}") for i in range(n)]
        p.op(op, names)
        assert refusal(p, [2.0, 1.0, 1.0, 3.0][:n]) == (
            "indexed multi-output linalg result (inverse/solve) is outside bounded native replay", n + 1, n + 1)


@pytest.mark.parametrize("shape", [(2,), (1,), (2, 3)])
def test_objective_must_be_scalar(shape):
    p = Program()
    p.param("w", shape)
    size = int(np.prod(shape))
    inner = "Program AD value with shape [{}] is not scalar".format(", ".join(map(str, shape)))
    assert refusal(p, [1.0] * size) == (inner + "; native Program AD value+gradient requires a scalar objective", 1, 1)


@pytest.mark.parametrize("literal", ["inf", "-Infinity", "nan", "1e400"])
def test_objective_must_be_finite(literal):
    p = Program()
    x = p.param("x")
    p.op("linalg:trace:1x1", [x, literal])
    assert refusal(p, [1.0]) == ("Native Program AD value+gradient final value is not finite", 2, 2)


def test_non_finite_gradient_is_refused():
    p = Program()
    x = p.param("x")
    p.op("linalg:det:2x2", [x, x, "-1e308", "1e308"])
    assert refusal(p, [1e-300]) == ("Native Program AD value+gradient produced a non-finite gradient", 2, 2)


def test_non_finite_contribution_is_refused_by_name():
    p = Program()
    x = p.param("x")
    y = p.op("linalg:det:2x2", [x, "0", "0", "1e300"])
    p.op("linalg:det:2x2", [y, "0", "0", "1e300"])
    assert refusal(p, [1e-300]) == ("adjoint contribution for x must be finite", 3, 3)


def test_an_overflowed_cotangent_is_passed_on_and_refused_by_the_rule():
    # y's adjoint sums 1e308 twice to inf; y's rule then meets the infinite cotangent.
    p = Program()
    x = p.param("x")
    y = p.op("linalg:det:2x2", [x, "0", "0", "1"])
    p.op("linalg:det:2x2", [y, y, "-1e308", "1e308"])
    assert refusal(p, [1e-300]) == ("adjoint contribution for x must be finite", 3, 3)


def test_zero_cotangent_skips_a_reverse_rule_that_would_fail():
    # det of a singular 4x4 is 0 forward; its reverse rule needs the inverse.
    p = Program()
    x = p.param("x")
    z = p.op("linalg:det:4x4", [x, x, x, x] + ["1"] * 12)
    p.op("linalg:det:2x2", ["0", z, "0", "1"])
    r = run(p, [2.0])
    assert r["supported"] and r["value"] == 0.0 and r["gradient"] == [0.0]
    q = Program()
    x = q.param("x")
    z = q.op("linalg:det:4x4", [x, x, x, x] + ["1"] * 12)
    q.op("linalg:trace:1x1", [z])
    assert refusal(q, [2.0]) == ("linalg 4x4 matrix is singular", 3, 3)


def test_det_2x2_of_singular_matrix_has_cofactor_gradient():
    r = run(matrix_program("linalg:det:2x2", 4), [1.0, 2.0, 2.0, 4.0])
    assert r["value"] == 0.0 and r["gradient"] == [4.0, -2.0, -2.0, 1.0]


def test_a_target_stored_twice_is_refused():
    # y = x*x then y = 3*y: sharing one adjoint entry would report 8 at x = 1.
    p = Program()
    x = p.param("x")
    p.op("linalg:det:2x2", [x, "0", "0", x], target="y")
    p.op("linalg:det:2x2", ["y", "0", "0", "3"], target="y")
    assert refusal(p, [1.0]) == (
        "effect 2 target y is stored by more than one effect, which is outside bounded native "
        "value+gradient replay", 3, 0)


def test_an_operand_read_as_literal_before_its_store_is_refused():
    # "5" reads as the literal 5 forward but names the stored value afterwards.
    p = Program()
    x = p.param("x")
    z = p.op("linalg:det:2x2", [x, x, "5", "1"])
    p.op("linalg:trace:1x1", [z], target="5")
    assert refusal(p, [1.0]) == (
        "effect 1 operand 5 is read as a number literal before an effect stores it, which is outside "
        "bounded native value+gradient replay", 3, 0)
    q = Program()
    x = q.param("x")
    q.op("linalg:det:2x2", [x, x, "2", "1"], target="2")
    assert refusal(q, [1.0])[0].startswith("effect 1 operand 2 is read as a number literal")


def test_names_read_before_store_that_are_not_literals_keep_the_operand_message():
    p = Program()
    x = p.param("x")
    p.op("linalg:trace:1x1", [x, "later"])
    p.op("linalg:trace:1x1", [x], target="later")
    assert refusal(p, [1.0]) == ("operand later is neither an SSA value nor a scalar literal", 3, 1)


# --------------------------------------------------------- untrusted input


def _seed_document():
    p = Program()
    a = [p.param(f"a{i}") for i in range(4)]
    d = p.op("linalg:det:2x2", a)
    p.op("linalg:inv:2x2:1:0", a)
    p.op("linalg:trace:2x2", [d, "v5", "1.5"])
    return p.text()


@settings(max_examples=300, deadline=None)
@given(st.data())
def test_mutated_documents_give_a_value_error_or_a_json_result(data):
    text = _seed_document()
    for _ in range(data.draw(st.integers(0, 4))):
        pos = data.draw(st.integers(0, len(text)))
        kind = data.draw(st.sampled_from(["insert", "delete", "replace"]))
        piece = data.draw(st.sampled_from(['"', "0", "-1", "18446744073709551616", "[", "]", "{", "}", ",", ":",
                                           "null", "4294967296", "x", "linalg:det:", "parameter", "\u0000", "1e400"]))
        if kind == "insert":
            text = text[:pos] + piece + text[pos:]
        elif kind == "delete":
            text = text[:pos] + text[pos + len(piece):]
        else:
            text = text[:pos] + piece + text[pos + len(piece):]
    inputs = data.draw(st.lists(st.floats(allow_nan=True, allow_infinity=True), max_size=6))
    try:
        out = vg(text, inputs)
    except ValueError:
        return
    json.loads(out)
