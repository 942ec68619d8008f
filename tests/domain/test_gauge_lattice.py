"""Lattice gauge kernels against plain-Python loops in the same order (bit
for bit), gauge invariance, integer charge on a closed torus, and the force
against finite differences of the action."""

import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe

PI = math.pi


def i64(values):
    return np.array(values, dtype=np.int64)


def f64(values):
    return np.array(values, dtype=np.float64)


def phases(links, triangles, signs, n):
    out = []
    for t in range(n):
        theta = 0.0
        for k in range(3 * t, 3 * t + 3):
            theta += signs[k] * links[triangles[k]]
        out.append(theta)
    return out


def wrap(theta):
    return math.fmod(math.fmod(theta + PI, 2 * PI) + 2 * PI, 2 * PI) - PI


def torus(size):
    """Edges and counter-clockwise triangles of a size x size periodic
    triangulation: horizontal, vertical and diagonal edges per vertex."""
    def vertex(x, y):
        return (x % size) * size + (y % size)

    edges, index = [], {}
    for x in range(size):
        for y in range(size):
            for dx, dy in ((1, 0), (0, 1), (1, 1)):
                index[(x, y, dx, dy)] = len(edges)
                edges.append((vertex(x, y), vertex(x + dx, y + dy)))
    triangles, signs = [], []
    for x in range(size):
        for y in range(size):
            h, v, d = index[(x, y, 1, 0)], index[((x + 1) % size, y, 0, 1)], index[(x, y, 1, 1)]
            triangles += [h, v, d]
            signs += [1.0, 1.0, -1.0]
            top, left = index[(x, (y + 1) % size, 1, 0)], index[(x, y, 0, 1)]
            triangles += [d, top, left]
            signs += [1.0, -1.0, -1.0]
    return i64(edges), i64(triangles), f64(signs)


def random_plaquettes(rng, n_links=40, n_triangles=60):
    links = rng.uniform(-7, 7, n_links)
    triangles = rng.integers(0, n_links, 3 * n_triangles)
    signs = rng.choice([1.0, -1.0, 0.5, -2.0], 3 * n_triangles)
    return links, triangles, signs


def test_plaquette_action_and_charge_match_loops(rng):
    links, triangles, signs = random_plaquettes(rng)
    theta = phases(links, triangles, signs, 60)
    c = 0.0
    w = 0.0
    for t in theta:
        c += math.cos(t)
        w += wrap(t)
    assert oqe.plaquette_action_batch(links, triangles, signs, 60, 1.7) == (c / 60, c * -1.7)
    assert oqe.topological_charge_native(links, triangles, signs, 60) == w / (2 * PI)


def test_force_matches_loop_with_repeated_edges(rng):
    links, triangles, signs = random_plaquettes(rng, n_links=5, n_triangles=30)
    triangles[:3] = [2, 2, 2]  # one edge three times in one triangle
    expected = [0.0] * 7
    for t, theta in enumerate(phases(links, triangles, signs, 30)):
        sigma = math.sin(theta)
        for k in range(3 * t, 3 * t + 3):
            expected[triangles[k]] += (signs[k] * 0.8) * sigma
    got = oqe.gauge_force_batch(links, triangles, signs, 30, 7, 0.8)
    assert got.dtype == np.float64 and got.tolist() == expected
    assert got[5] == 0.0 and got[6] == 0.0


def test_force_is_the_gradient_of_the_action(rng):
    links, triangles, signs = random_plaquettes(rng, n_links=12, n_triangles=20)
    force = oqe.gauge_force_batch(links, triangles, signs, 20, 12, 1.3)
    h = 1e-6
    for e in range(12):
        up, down = links.copy(), links.copy()
        up[e] += h
        down[e] -= h
        fd = (oqe.plaquette_action_batch(up, triangles, signs, 20, 1.3)[1]
              - oqe.plaquette_action_batch(down, triangles, signs, 20, 1.3)[1]) / (2 * h)
        assert fd == pytest.approx(force[e], abs=1e-7)


def test_kinetic_matches_loop(rng):
    phi_re, phi_im = rng.normal(size=9), rng.normal(size=9)
    edges = rng.integers(0, 9, (25, 2))
    edges[3] = [4, 4]  # a self-loop contributes 2|phi|^2 (1 - cos)
    links = rng.uniform(-4, 4, 25)
    total = 0.0
    for e, (i, j) in enumerate(edges):
        a = phi_im[i] * phi_im[i] + phi_re[i] * phi_re[i]
        b = phi_im[j] * phi_im[j] + phi_re[j] * phi_re[j]
        th = links[e] * 0.7
        s, c = math.sin(th), math.cos(th)
        r = (c * phi_im[j] + s * phi_re[j]) * phi_im[i] + (c * phi_re[j] - s * phi_im[j]) * phi_re[i]
        total += (b + a) - 2 * r
    assert oqe.gauge_covariant_kinetic_native(phi_re, phi_im, links, edges, 0.7) == total


def test_kinetic_without_coupling_is_the_squared_difference(rng):
    phi = rng.normal(size=6) + 1j * rng.normal(size=6)
    edges = rng.integers(0, 6, (10, 2))
    got = oqe.gauge_covariant_kinetic_native(phi.real.copy(), phi.imag.copy(), rng.normal(size=10),
                                             edges, 0.0)
    assert got == pytest.approx(np.sum(np.abs(phi[edges[:, 0]] - phi[edges[:, 1]]) ** 2), rel=1e-13)


@pytest.mark.parametrize("layout", ["F", "transposed", "every_other_row"])
def test_kinetic_reads_edges_in_any_layout(rng, layout):
    phi_re, phi_im = rng.normal(size=7), rng.normal(size=7)
    edges = rng.integers(0, 7, (12, 2))
    links = rng.normal(size=12)
    other = {"F": np.asfortranarray(edges), "transposed": np.ascontiguousarray(edges.T).T,
             "every_other_row": np.repeat(edges, 2, axis=0)[::2]}[layout]
    assert not other.flags.c_contiguous
    assert (oqe.gauge_covariant_kinetic_native(phi_re, phi_im, links, other, 1.1)
            == oqe.gauge_covariant_kinetic_native(phi_re, phi_im, links, edges, 1.1))


def test_gauge_invariance(rng):
    edges, triangles, signs = torus(5)
    links = rng.uniform(-PI, PI, len(edges))
    g = 0.6
    alpha = rng.uniform(-PI, PI, 25)
    phi = rng.normal(size=25) + 1j * rng.normal(size=25)
    # phi_i -> e^{i alpha_i} phi_i with A_e -> A_e + (alpha_i - alpha_j) / g leaves every
    # term fixed; on plaquettes the vertex shifts cancel around each triangle.
    moved = links + (alpha[edges[:, 0]] - alpha[edges[:, 1]]) / g
    phi2 = np.exp(1j * alpha) * phi
    n_tri = len(triangles) // 3
    before = oqe.plaquette_action_batch(links, triangles, signs, n_tri, 2.0)
    after = oqe.plaquette_action_batch(moved, triangles, signs, n_tri, 2.0)
    assert after == pytest.approx(before, rel=1e-12, abs=1e-12)
    k0 = oqe.gauge_covariant_kinetic_native(phi.real.copy(), phi.imag.copy(), links, edges, g)
    k1 = oqe.gauge_covariant_kinetic_native(phi2.real.copy(), phi2.imag.copy(), moved, edges, g)
    assert k1 == pytest.approx(k0, rel=1e-12)


def test_charge_is_an_integer_on_a_closed_torus():
    edges, triangles, signs = torus(6)
    charges = []
    for seed in range(8):
        links = np.random.default_rng(seed).uniform(-3 * PI, 3 * PI, len(edges))
        charges.append(oqe.topological_charge_native(links, triangles, signs, len(triangles) // 3))
    assert all(abs(q - round(q)) < 1e-9 for q in charges)
    assert any(round(q) != 0 for q in charges)


def test_worked_cases():
    tri, sg = i64([0, 1, 2]), f64([1, 1, -1])
    assert oqe.plaquette_action_batch(f64([0, 0, 0]), tri, sg, 1, 2.0) == (1.0, -2.0)
    assert oqe.gauge_force_batch(f64([PI / 2, 0, 0]), tri, sg, 1, 3, 2.0).tolist() == [2.0, 2.0, -2.0]
    for theta in (PI, -PI):
        assert oqe.topological_charge_native(f64([theta, 0, 0]), tri, sg, 1) == -0.5
    phi_re, phi_im = f64([1, 0]), f64([0, 1])
    assert oqe.gauge_covariant_kinetic_native(phi_re, phi_im, f64([PI / 2]), i64([[0, 1]]), 1.0) == 4.0
    assert oqe.gauge_covariant_kinetic_native(phi_re, phi_im, f64([PI / 2]), i64([[1, 0]]), 1.0) == 0.0


def test_wrap_maps_into_the_half_open_interval():
    tri, sg = i64([0, 1, 2]), f64([1, 0, 0])
    for theta in (3 * PI, -3 * PI, 5.0, -5.0, 1e6):
        q = oqe.topological_charge_native(f64([theta, 0, 0]), tri, sg, 1)
        assert q == wrap(theta) / (2 * PI) and -0.5 <= q < 0.5


def test_zero_triangles():
    empty_i, empty_f = i64([]), f64([])
    action = oqe.plaquette_action_batch(empty_f, empty_i, empty_f, 0, 3.0)
    assert action == (0.0, 0.0) and math.copysign(1, action[0]) == 1 and math.copysign(1, action[1]) == -1
    assert oqe.gauge_force_batch(empty_f, empty_i, empty_f, 0, 4, 1.0).tolist() == [0.0] * 4
    q = oqe.topological_charge_native(empty_f, empty_i, empty_f, 0)
    assert q == 0.0 and math.copysign(1, q) == 1
    assert oqe.gauge_covariant_kinetic_native(empty_f, empty_f, empty_f, np.zeros((0, 2), np.int64), 1.0) == 0.0


def test_zero_phase_is_positive_zero_whatever_the_signs():
    # -1 * 0.0 sums to +0.0 from the +0.0 start: cos 1, sin +0.0, and the
    # -0.0 contributions land on +0.0 force entries.
    args = (f64([0, 0, 0]), i64([0, 1, 2]), f64([-1, -1, -1]), 1)
    got = oqe.gauge_force_batch(*args, 3, 1.0)
    assert [math.copysign(1, v) for v in got] == [1.0, 1.0, 1.0]
    q = oqe.topological_charge_native(*args)
    assert q == 0.0 and math.copysign(1, q) == 1


def test_surplus_entries_are_ignored_except_for_sign_finiteness():
    links = f64([0.3, 0.2, 0.1])
    short = oqe.plaquette_action_batch(links, i64([0, 1, 2]), f64([1, 1, -1]), 1, 1.0)
    assert oqe.plaquette_action_batch(links, i64([0, 1, 2, -7]), f64([1, 1, -1, 9]), 1, 1.0) == short
    with pytest.raises(ValueError, match=r"^triangle_signs\[3\] is not finite \(NaN\)$"):
        oqe.plaquette_action_batch(links, i64([0, 1, 2]), f64([1, 1, -1, math.nan]), 1, 1.0)


GOOD = (f64([0.1, 0.2, 0.3]), i64([0, 1, 2]), f64([1, 1, -1]))
NC = f64([0.1, 0.0, 0.2, 0.0, 0.3, 0.0])[::2]


@pytest.mark.parametrize("links, triangles, signs, n, beta, message", [
    (NC, i64([-5]), NC, 7, 0.0, "beta must be positive and finite, got 0"),
    (*GOOD, 1, -0.0, "beta must be positive and finite, got -0"),
    (*GOOD, 1, math.inf, "beta must be positive and finite, got inf"),
    (*GOOD, 1, math.nan, "beta must be positive and finite, got NaN"),
    (NC, GOOD[1], GOOD[2], 1, 1.0, "links must be a C-contiguous NumPy array"),
    (GOOD[0], i64([0, 9, 1, 9, 2, 9])[::2], GOOD[2], 1, 1.0, "triangles must be a C-contiguous NumPy array"),
    (f64([math.inf, 0, 0]), GOOD[1], NC, 1, 1.0, "triangle_signs must be a C-contiguous NumPy array"),
    (f64([0, math.inf, 0]), GOOD[1], f64([math.nan, 1, 1]), 1, 1.0, "links[1] is not finite (inf)"),
    (GOOD[0], i64([]), f64([1, -math.inf]), 2**63, 1.0, "triangle_signs[1] is not finite (-inf)"),
    (GOOD[0], i64([]), f64([]), 2**63, 1.0, "n_triangles*3 overflows usize"),
    (GOOD[0], i64([0, 1]), f64([]), 1, 1.0, "triangles length 2 < 3*n_triangles = 3"),
    (GOOD[0], i64([0, 1, 2, 0, 1, 2]), f64([1, 1, 1, 1]), 2, 1.0, "triangle_signs length 4 < 3*n_triangles = 6"),
    (GOOD[0], i64([0, 1, 2, 0, -1, 5]), f64([1] * 6), 2, 1.0, "triangles[4]=-1 must be non-negative"),
    (GOOD[0], i64([0, 3, -1]), GOOD[2], 1, 1.0, "triangles[1]=3 exceeds links length 3"),
])
def test_triangle_refusals_in_order(links, triangles, signs, n, beta, message):
    for call in (lambda: oqe.plaquette_action_batch(links, triangles, signs, n, beta),
                 lambda: oqe.gauge_force_batch(links, triangles, signs, n, 3, beta)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    if not message.startswith("beta"):
        with pytest.raises(ValueError) as e:
            oqe.topological_charge_native(links, triangles, signs, n)
        assert str(e.value) == message


@pytest.mark.parametrize("links, triangles, n_edges, message", [
    (NC, i64([]), 0, "n_edges must be > 0"),
    (f64([0, 0, 0]), i64([0, 2, 1]), 2, "triangles[1]=2 exceeds n_edges 2"),
    (f64([0, 0, 0]), i64([0, 3, 1]), 2, "triangles[1]=3 exceeds links length 3"),
    # A bad entry is refused before a force too large to allocate.
    (f64([0, 0, 0]), i64([0, -1, 1]), 2**62, "triangles[1]=-1 must be non-negative"),
    (f64([0, 0, 0]), i64([0, 1, 3]), 2**64 - 1, "triangles[2]=3 exceeds links length 3"),
])
def test_force_refusals(links, triangles, n_edges, message):
    with pytest.raises(ValueError) as e:
        oqe.gauge_force_batch(links, triangles, f64([1, 1, -1]), 1, n_edges, 1.0)
    assert str(e.value) == message


@pytest.mark.parametrize("n_edges", [2**50, 2**62, 2**64 - 1])
def test_force_too_large_to_allocate_is_memory_error(n_edges):
    with pytest.raises(MemoryError):
        oqe.gauge_force_batch(f64([]), i64([]), f64([]), 0, n_edges, 1.0)


def test_positive_subnormal_beta_passes():
    assert oqe.plaquette_action_batch(*GOOD, 1, 5e-324)[1] <= 0.0


@pytest.mark.parametrize("args, message", [
    ((NC, NC, NC, i64([[0, 5]]), math.nan), "g_coupling must be finite, got NaN"),
    ((NC, NC, NC, i64([[0, 5]]), -math.inf), "g_coupling must be finite, got -inf"),
    ((NC, f64([]), f64([]), i64([[0, 5]]), 1.0), "phi_re must be a C-contiguous NumPy array"),
    ((f64([1, math.nan]), NC, f64([]), i64([[0, 5]]), 1.0), "phi_im must be a C-contiguous NumPy array"),
    ((f64([1, math.nan]), f64([math.inf]), NC, i64([[0, 5]]), 1.0), "links must be a C-contiguous NumPy array"),
    ((f64([1, math.nan]), f64([math.inf]), f64([math.nan]), i64([[0, 5]]), 1.0), "phi_re[1] is not finite (NaN)"),
    ((f64([1, 2]), f64([math.inf]), f64([math.nan]), i64([[0, 5]]), 1.0), "phi_im[0] is not finite (inf)"),
    ((f64([1, 2]), f64([1]), f64([2, -math.inf]), i64([[0, 5]]), 1.0), "links[1] is not finite (-inf)"),
    ((f64([1, 2]), f64([1]), f64([2]), np.zeros((4, 3), np.int64), 1.0), "phi_im length 1 != phi_re length 2"),
    ((f64([1, 2]), f64([1, 3]), f64([2]), np.zeros((3, 3), np.int64), 1.0),
     "edges must have shape (n_edges, 2), got [3, 3]"),
    ((f64([1, 2]), f64([1, 3]), f64([2]), np.zeros((2, 2), np.int64), 1.0), "links length 1 != edges rows 2"),
    ((f64([1, 2]), f64([1, 3]), f64([2, 2]), i64([[0, 2], [-1, 0]]), 1.0), "edges[0,1]=2 exceeds phi length 2"),
    ((f64([1, 2]), f64([1, 3]), f64([2, 2]), i64([[0, 1], [-1, 9]]), 1.0), "edges[1,0]=-1 must be non-negative"),
])
def test_kinetic_refusals_in_order(args, message):
    with pytest.raises(ValueError) as e:
        oqe.gauge_covariant_kinetic_native(*args)
    assert str(e.value) == message
