"""The linear-algebra rules against the replay's budget: the pseudoinverse's
adjoint without its R×R and C×C projectors, bit for bit with the closed
form's products and in little memory; the singular-value sweeps, the chained
product's folds, the matrix power's inverse and the scalar determinant,
inverse and solve charged before their work, so that a document beyond the
budget is refused up front naming the effect and the bound."""
import json
import math
import os
import re
import subprocess
import sys
import textwrap

import pytest

import orvane_quantum_engine as oqe
from support.program_ad_arrays import ArrayProgram, replay
from support.replay_budget import OPERATIONS, PER_INPUT, operations_refusal

forward = oqe.program_ad_effect_ir_interpret_forward


# ------------------------------------------- the pseudoinverse's closed form

def matmul(left, n, k, right, m):
    """n×k by k×m, each entry from its first product, then ascending."""
    out = []
    for i in range(n):
        for j in range(m):
            acc = left[i * k] * right[j]
            for t in range(1, k):
                acc += left[i * k + t] * right[t * m + j]
            out.append(acc)
    return out


def transpose(a, rows, cols):
    return [a[i * cols + j] for j in range(cols) for i in range(rows)]


def identity_minus(x, n):
    return [(1.0 if i // n == i % n else 0.0) - v for i, v in enumerate(x)]


def pinv_reference(a, R, C):
    """X = A⁺ (C×R) by the norm (vectors) or the 2×2 Gram inverse."""
    if R == 1 or C == 1:
        s = -0.0
        for v in a:
            s += v * v
        return [v / s for v in a]
    g = [0.0] * 4
    pairs = [(a[i * 2], a[i * 2 + 1]) for i in range(R)] if C == 2 else [(a[j], a[C + j]) for j in range(C)]
    for p, q in pairs:
        g[0] += p * p
        g[1] += p * q
        g[2] += q * p
        g[3] += q * q
    det = g[0] * g[3] - g[1] * g[2]
    inverse = [g[3] / det, -g[1] / det, -g[2] / det, g[0] / det]
    if C == 2:
        return matmul(inverse, 2, 2, transpose(a, R, 2), R)
    return matmul(transpose(a, 2, C), C, 2, inverse, 2)


def pinv_adjoint_reference(a, R, C, row, col, c):
    """((Qᵀ·Ḡᵀ)·X)·Xᵀ − (Xᵀ·Ḡ)·Xᵀ + ((Xᵀ·X)·Ḡᵀ)·Pᵀ with every product formed."""
    x = pinv_reference(a, R, C)
    gbar = [0.0] * (C * R)
    gbar[row * R + col] = c
    p = identity_minus(matmul(x, C, R, a, C), C)
    q = identity_minus(matmul(a, R, C, x, R), R)
    xt, gt, pt, qt = transpose(x, C, R), transpose(gbar, C, R), transpose(p, C, C), transpose(q, R, R)
    t1 = matmul(matmul(xt, R, C, gbar, R), R, R, xt, C)
    t2 = matmul(matmul(matmul(qt, R, R, gt, C), R, C, x, R), R, R, xt, C)
    t3 = matmul(matmul(matmul(xt, R, C, x, R), R, R, gt, C), R, C, pt, C)
    return [(t2[i] - t1[i]) + t3[i] for i in range(R * C)]


def pinv_program(R, C, row, col, scale):
    p = ArrayProgram()
    names = [p.param(f"p{i}") for i in range(R * C)]
    p.op("mul", [p.op(f"linalg:pinv:{R}x{C}:0:{row}:{col}", names), scale])
    return p


# Matrices whose projectors have exact zeros and signed zeros, negative
# columns, subnormal entries and underflowing products.
PINV_MATRICES = [
    (3, 2, [1.0, 0.0, 0.0, 1.0, 0.0, 0.0]),
    (3, 2, [-1.0, -0.0, -0.0, -2.0, -0.0, -0.0]),
    (2, 3, [-1.0, 0.0, -0.0, -0.0, -1.0, 0.0]),
    (4, 2, [1.5, -2.0, 0.25, 3.0, -0.0, 0.0, 5e-324, -1.0]),
    (2, 5, [1e-160, -2.0, 0.0, 3.0, 0.5, -1.0, 1e-160, 2.0, -0.0, -0.25]),
    (5, 1, [-0.0, -3.0, 0.0, -1e-160, -2.0]),
    (1, 4, [2.0, -0.0, 1e-300, -1.0]),
    (6, 2, [0.3, -1.2, 2.2, 0.1, -0.7, 0.9, 1.1, -0.4, 0.0, 0.8, -1.5, -0.6]),
]


@pytest.mark.parametrize("R, C, a", PINV_MATRICES)
@pytest.mark.parametrize("scale", ["1.0", "-3.0", "1e-300", "-5e-324"])
def test_pseudoinverse_gradient_is_the_closed_form_bit_for_bit(R, C, a, scale):
    # Each operand is its own parameter, whose adjoint starts at +0.0.
    for row in range(C):
        for col in range(R):
            r = replay(pinv_program(R, C, row, col, scale), a)
            assert r["supported"], r["blocked_reasons"]
            want = [v + 0.0 for v in pinv_adjoint_reference(a, R, C, row, col, float(scale))]
            assert [float.hex(g) for g in r["gradient"]] == [float.hex(v) for v in want]


@pytest.mark.parametrize("scale, a", [
    ("1.7e308", [1.0, 2.0, -3.0, 0.5, 2.0, -1.0]),
    ("1e305", [0.01, 0.02, -0.03, 0.005, 0.02, -0.01]),
    ("1e304", [0.001, 0.002, -0.003, 0.0005, 0.002, -0.001]),
])
def test_a_pseudoinverse_whose_products_may_overflow_forms_them_all(scale, a):
    # Cotangents this large could overflow the seeded products: every
    # product is formed, with the closed form's entries or its refusal.
    want = pinv_adjoint_reference(a, 3, 2, 1, 2, float(scale))
    r = replay(pinv_program(3, 2, 1, 2, scale), a)
    if all(map(math.isfinite, want)):
        assert [float.hex(g) for g in r["gradient"]] == [float.hex(v + 0.0) for v in want]
    else:
        assert r["blocked_reasons"] == ["effect 6 pinv adjoint matrix must be finite"]


def scaled_pinv(R, C, scale="1.0"):
    """A pseudoinverse over 8 multiples k·p of one parameter p (entry r·C + c
    is (3r + c mod 8 + 1)·p), entry (0, 0), times `scale`: 9 + 2 effects."""
    p = ArrayProgram()
    a = p.param("p")
    names = [p.op("mul", [a, repr(float(k + 1))]) for k in range(8)]
    t = p.op(f"linalg:pinv:{R}x{C}:0:0:0", [names[(3 * r + c) % 8] for r in range(R) for c in range(C)])
    p.op("mul", [t, scale])
    return p


# The programs arrive on stdin; the address space is capped a few hundred
# MiB above what the interpreter already holds.
PINV_UNDER_A_CAP = textwrap.dedent("""
    import json, resource, sys
    import orvane_quantum_engine as oqe
    programs = json.load(sys.stdin)
    size = next(int(line.split()[1]) << 10 for line in open("/proc/self/status") if line.startswith("VmSize"))
    cap = size + (256 << 20)
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
    for text in programs:
        r = json.loads(oqe.program_ad_effect_ir_interpret_value_and_gradient(text, [1.0]))
        print(json.dumps([r["value"], r["gradient"], r["blocked_reasons"]]))
""")


@pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                    reason="the sanitizer reserves address space of its own")
def test_pseudoinverse_gradient_of_a_long_matrix_needs_no_projector():
    # Q (R×R) or P (C×C) would take 128 MB or more each. X(p·A) = X(A)/p,
    # so the gradient at p = 1 is minus the value.
    programs = [scaled_pinv(R, C).text() for R, C in [(4000, 2), (2, 4000), (6000, 1), (1, 6000)]]
    res = subprocess.run([sys.executable, "-c", PINV_UNDER_A_CAP], input=json.dumps(programs), capture_output=True,
                         text=True, timeout=300)
    assert res.returncode == 0, res.stderr[-2000:]
    results = [json.loads(line) for line in res.stdout.splitlines()]
    assert len(results) == len(programs)
    for value, gradient, reasons in results:
        assert reasons == []
        assert gradient == [pytest.approx(-value, rel=1e-9)]


def pinv_charges(R, C):
    """Forward: the parameter, 8 products, the pseudoinverse (operands and
    entry, then the closed form: 3RC for a vector, 6RC else), the final
    product; reverse: the final product, then the pseudoinverse (operands
    and cotangent, the closed form again, then R²(C + 1) + 8RC for its
    adjoint)."""
    RC = R * C
    closed_form = (3 if R == 1 or C == 1 else 6) * RC
    return [(0, 1)] + [(k, 3) for k in range(1, 9)] + [
        (9, RC + 1), (9, closed_form), (10, 3), (10, 3), (9, RC + 1), (9, closed_form),
        (9, R * R * (C + 1) + 8 * RC)]


@pytest.mark.parametrize("R, C", [(7800, 2), (12000, 1)])
def test_pseudoinverse_gradient_beyond_the_budget_is_refused_before_it(R, C):
    # 63 KB and 49 KB: these took seconds and gigabytes.
    total = sum(c for _, c in pinv_charges(R, C))
    assert total > OPERATIONS + PER_INPUT
    r = replay(scaled_pinv(R, C), [1.0])
    assert r["blocked_reasons"] == [operations_refusal(9, total, 1)]


def test_pseudoinverse_whose_products_may_overflow_is_charged_every_product():
    # Every product formed: 8R²C + 2RC² + 3(R² + C²) + 5RC after the closed form.
    R, C = 3000, 2
    charges = pinv_charges(R, C)[:-1]
    charges.append((9, 8 * R * R * C + 2 * R * C * C + 3 * (R * R + C * C) + 5 * R * C))
    r = replay(scaled_pinv(R, C, "1e307"), [1.0])
    assert r["blocked_reasons"] == [operations_refusal(9, sum(c for _, c in charges), 1)]


# --------------------------------------------------------- singular values

def scaled_svdvals(n, seed=1):
    """An n×n singular value over 8 multiples of one parameter, in the order
    a seeded generator picks them."""
    import random
    pick = random.Random(seed)
    p = ArrayProgram()
    a = p.param("p")
    names = [p.op("mul", [a, repr(float(k + 1))]) for k in range(8)]
    p.op(f"linalg:svdvals:{n}x{n}:0", [names[pick.randrange(8)] for _ in range(n * n)])
    return p


@pytest.mark.parametrize("interpreter", ["forward", "value_and_gradient"])
def test_singular_value_sweeps_are_charged_before_they_run(interpreter):
    # 62 KB with entries near 1e-158 (subnormal products): 64 sweeps took
    # seconds before the spectrum was refused.
    text = scaled_svdvals(124).text()
    if interpreter == "forward":
        r = json.loads(forward(text, [1e-158]))
    else:
        r = replay(text, [1e-158])
    (reason,) = r["blocked_reasons"]
    assert re.fullmatch(r"effect 9 would bring the replay's element operations to \d+, "
                        rf"beyond the bound of {OPERATIONS + PER_INPUT}", reason)


@pytest.mark.parametrize("spare", [0, 1])
def test_a_diagonal_spectrum_costs_its_setup_and_one_sweep_of_sums(spare):
    # No pair of a diagonal matrix's columns rotates: 5rc + 5c² + 66c around
    # the sweeps and 3r per pair for the one sweep.
    n = 12
    work = 5 * n * n + 5 * n * n + 66 * n + n * (n - 1) // 2 * 3 * n
    diagonal = [repr(float(i + 1)) if i == j else "0" for i in range(n) for j in range(n)]
    k = OPERATIONS + PER_INPUT - (1 + 2 + 2 + (n * n + 1) + work) + spare
    p = ArrayProgram()
    a = p.param("a")
    p.op(f"linalg:matrix_power:1x1:power:{1 << 26}:0:0", [a])
    p.op(f"linalg:matrix_power:1x1:power:{k - (1 << 26)}:0:0", [a])
    p.op(f"linalg:svdvals:{n}x{n}:0", diagonal)
    r = json.loads(forward(p.text(), [1.0]))
    if spare == 0:
        assert r["supported"] and r["value"] == float(n)
    else:
        charges = [(0, 1), (1, 2), (1, 1 << 26), (2, 2), (2, k - (1 << 26)), (3, n * n + 1), (3, work)]
        assert r["blocked_reasons"] == [operations_refusal(3, sum(c for _, c in charges), 1)]


# --------------------------------------------------------------- matrix power

def test_a_negative_power_charges_its_inverse_transposes_in_reverse():
    # Forward |k| products and the inverse (2n³); in reverse 6|k| per stored
    # power, then 4n³ + 2n² for the inverse, its two products, a transpose
    # and the negation.
    k = 1 << 26
    p = ArrayProgram()
    p.op(f"linalg:matrix_power:1x1:power:-{k}:0:0", [p.param("a")])
    charges = [(0, 1), (1, 2), (1, k + 2), (1, 2), (1, 6 * k + 6)]
    assert replay(p, [1.0])["blocked_reasons"] == [operations_refusal(1, sum(c for _, c in charges), 1)]


# ----------------------------------------------- scalar linear algebra, reverse

def scalar_linalg_program(label, n, operands, fill):
    """Two matrix powers no objective reads spend `fill` operations forward;
    then the effect over `operands` (the parameter a first), times 1."""
    p = ArrayProgram()
    a = p.param("a")
    first = min(fill, 1 << 26)
    p.op(f"linalg:matrix_power:1x1:power:{first}:0:0", [a])
    p.op(f"linalg:matrix_power:1x1:power:{fill - first}:0:0", [a])
    p.op("mul", [p.op(label, [a] + operands[1:]), "1"])
    return p


N = 40
DIAGONAL = ["2" if i % (N + 1) == 0 else "0" for i in range(N * N)]


@pytest.mark.parametrize("label, operands, forward_work, reverse_work", [
    # the elimination (n³), and in reverse the elimination and Gauss-Jordan
    (f"linalg:det:{N}x{N}", DIAGONAL, N ** 3, N ** 3 + 2 * N ** 3 + 2 * N * N),
    # Gauss-Jordan 2n³ + 2n²
    (f"linalg:inv:{N}x{N}:0:0", DIAGONAL, 2 * N ** 3 + 2 * N * N, 2 * N ** 3 + 2 * N * N),
    # Gauss-Jordan and one sum forward; one column of the solution in reverse
    (f"linalg:solve:{N}x{N}:rhs:{N}x3:0:1", DIAGONAL + ["1"] * (3 * N), 2 * N ** 3 + 2 * N * N + N,
     2 * N ** 3 + 3 * N * N),
])
def test_scalar_linear_algebra_charges_its_elimination_in_reverse(label, operands, forward_work, reverse_work):
    # The powers leave one operation less than the reverse rule's own charge
    # of its elimination, which then crosses the bound.
    inputs = len(operands)
    forward_charges = 1 + 2 + 2 + (inputs + 1) + forward_work + 3
    fill = OPERATIONS + PER_INPUT + 1 - (forward_charges + 3 + (inputs + 1) + reverse_work)
    r = replay(scalar_linalg_program(label, N, operands, fill), [1.0])
    assert r["blocked_reasons"] == [operations_refusal(3, OPERATIONS + PER_INPUT + 1, 1)]
    assert r["supported_effect_count"] == r["effect_count"]  # in the reverse sweep
