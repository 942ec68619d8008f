import math

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned

euler = oqe.kuramoto_euler
trajectory = oqe.kuramoto_trajectory
monitored = oqe.monitored_kuramoto_trajectory
higher_order = oqe.higher_order_kuramoto_trajectory
pt_symmetric = oqe.pt_symmetric_kuramoto_trajectory
witness = oqe.kuramoto_witness_candidate_features


# ----------------------------------------------------------------- references
# Plain Python floats and the C library's scalar maths (math.*): each sum in
# the order the engine fixes, every product rounded before it is added.

def lsin(x):
    return math.sin(x) if math.isfinite(x) else math.nan


def lcos(x):
    return math.cos(x) if math.isfinite(x) else math.nan


def ref_derivative(theta, omega, k):
    """d_i = ω_i + Σ_j sin(θ_j − θ_i) · K_ij, the direct N² loop from ω_i."""
    n = len(theta)
    out = []
    for i in range(n):
        acc = omega[i]
        for j in range(n):
            acc = acc + lsin(theta[j] - theta[i]) * k[i][j]
        out.append(acc)
    return out


def ref_step(theta, d, dt):
    return [d[i] * dt + theta[i] for i in range(len(theta))]


def ref_sums(theta):
    c = s = 0.0
    for t in theta:
        c += lcos(t)
        s += lsin(t)
    return c, s


def ref_r(theta):
    c, s = ref_sums(theta)
    return math.sqrt(c * c + s * s) / len(theta) if theta else math.nan


def ref_trajectory(theta0, omega, k, dt, n_steps, extra=None):
    theta, omega, k = np.asarray(theta0).tolist(), np.asarray(omega).tolist(), k.tolist()
    times, rs = [0.0], [ref_r(theta)]
    for s in range(1, n_steps + 1):
        d = ref_derivative(theta, omega, k)
        if extra is not None:
            extra(theta, d)
        theta = ref_step(theta, d, dt)
        times.append(s * dt)
        rs.append(ref_r(theta))
    return np.array(times), np.array(rs), np.array(theta)


def ref_monitored(theta0, omega, k, target, gain, strength, dt, n_steps):
    theta, omega, k = theta0.tolist(), omega.tolist(), k.tolist()
    n = len(theta)
    a, b = 1.0 - strength, strength * target
    series = ([], [], [], [])
    for t in range(n_steps + 1):
        c, s = ref_sums(theta)
        r = math.sqrt(c * c + s * s) / n if n else math.nan
        r_m = r * a + b
        g = (target - r_m) * gain
        for out, v in zip(series, (t * dt, r, r_m, g)):
            out.append(v)
        if t == n_steps:
            break
        psi = math.atan2(s, c)
        d = ref_derivative(theta, omega, k)
        d = [math.sin(psi - theta[i]) * g + d[i] for i in range(n)]
        theta = ref_step(theta, d, dt)
    return tuple(np.array(x) for x in series)


def ref_pt(theta0, omega, k, gains, dt, n_steps):
    n = len(theta0)
    omega, k, gains = list(omega), k.tolist(), list(gains)
    re = [math.cos(t) for t in theta0]
    im = [math.sin(t) for t in theta0]
    sqrt_n = math.sqrt(n)
    series = ([], [], [], [])
    for t in range(n_steps + 1):
        theta = [math.atan2(im[j], re[j]) for j in range(n)]
        sre = sim = x = y = 0.0
        for j in range(n):
            sre += re[j]
            sim += im[j]
            q = im[j] * im[j] + re[j] * re[j]
            x += q
            y += q * gains[j]
        p = math.sqrt(sre * sre + sim * sim)
        with np.errstate(invalid="ignore", divide="ignore"):
            r = np.float64(p) / np.sqrt(np.float64(x)) / np.float64(sqrt_n)
            norm = np.float64(x) / np.float64(n)
        for out, v in zip(series, (t * dt, r, norm, y)):
            out.append(v)
        if t == n_steps:
            break
        d = ref_derivative(theta, omega, k)
        new_re = [(re[j] * gains[j] - im[j] * d[j]) * dt + re[j] for j in range(n)]
        new_im = [(im[j] * gains[j] + re[j] * d[j]) * dt + im[j] for j in range(n)]
        re, im = new_re, new_im
        total = -0.0
        for j in range(n):
            total += im[j] * im[j] + re[j] * re[j]
        if n > 0 and total > 0.0:
            f = sqrt_n / math.sqrt(total)
            re = [v * f for v in re]
            im = [v * f for v in im]
    return tuple(np.array(x, dtype=np.float64) for x in series)


def network(rng, n, scale=math.pi):
    theta = rng.uniform(-scale, scale, n)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.3, 0.5, (n, n))
    return theta, omega, k


def assert_same_bits(actual, expected):
    actual, expected = np.asarray(actual), np.asarray(expected)
    assert actual.shape == expected.shape
    assert actual.tobytes() == expected.astype(actual.dtype).tobytes()


# ----------------------------------------------- Euler step and R trajectory

@pytest.mark.parametrize("n, dt, n_steps, scale", [
    (1, 0.1, 4, 3.0), (2, 0.05, 6, 3.0), (5, 0.02, 9, 3.0), (9, 0.3, 5, 3.0),
    # Large and mixed-sign phases: the pair differences carry big arguments.
    (7, 0.01, 4, 1e6), (6, 1e-3, 3, 1e15),
])
def test_euler_and_trajectory_match_the_direct_loop_bit_for_bit(rng, n, dt, n_steps, scale):
    theta, omega, k = network(rng, n, scale)
    times, rs, final = ref_trajectory(theta, omega, k, dt, n_steps)
    assert_same_bits(euler(theta, omega, k, dt, n_steps), final)
    got_t, got_r = trajectory(theta, omega, k, dt, n_steps)
    assert got_t.dtype == got_r.dtype == np.float64
    assert_same_bits(got_t, times)
    assert_same_bits(got_r, rs)


_libm_sin = np.frompyfunc(lsin, 1, 1)


def test_larger_network_matches_the_direct_loop_bit_for_bit(rng):
    # Row sums from ω_i strictly in j order: np.cumsum adds left to right.
    theta, omega, k = network(rng, 70, scale=50.0)  # past one pair tile
    expected = theta.copy()
    for _ in range(3):
        terms = _libm_sin(expected[None, :] - expected[:, None]).astype(np.float64) * k
        d = np.cumsum(np.concatenate([omega[:, None], terms], axis=1), axis=1)[:, -1]
        expected = d * 0.02 + expected
    assert_same_bits(euler(theta, omega, k, 0.02, 3), expected)


def test_trajectory_records_the_order_parameter_of_each_euler_state(rng):
    theta, omega, k = network(rng, 6)
    times, rs = trajectory(theta, omega, k, 0.07, 8)
    for s in range(9):
        assert rs[s] == oqe.order_parameter(euler(theta, omega, k, 0.07, s))
        assert times[s] == s * 0.07


def test_euler_converges_to_the_flow(rng):
    from scipy.integrate import solve_ivp
    theta, omega, k = network(rng, 5)

    def flow(_, th):
        return omega + (k * np.sin(th[None, :] - th[:, None])).sum(axis=1)

    exact = solve_ivp(flow, (0.0, 1.0), theta, method="DOP853", rtol=1e-12, atol=1e-12).y[:, -1]
    errors = [np.abs(euler(theta, omega, k, 1.0 / m, m) - exact).max() for m in (200, 400)]
    # First order: halving the step halves the error.
    assert 1.8 < errors[0] / errors[1] < 2.2


def test_zero_steps(rng):
    theta, omega, k = network(rng, 4)
    out = euler(theta, omega, k, 0.1, 0)
    assert_same_bits(out, theta)
    assert not np.shares_memory(out, theta)
    times, rs = trajectory(theta, omega, k, 0.1, 0)
    assert times.tolist() == [0.0] and rs.tolist() == [ref_r(theta.tolist())]


def test_empty_network():
    empty = np.zeros(0)
    assert euler(empty, empty, np.zeros((0, 0)), 0.1, 2**64 - 1).shape == (0,)
    times, rs = trajectory(empty, empty, np.zeros((0, 0)), 0.25, 3)
    assert times.tolist() == [0.0, 0.25, 0.5, 0.75]
    assert np.isnan(rs).all()


def test_single_oscillator_moves_at_its_own_frequency():
    theta, w = np.array([0.4]), np.array([10.0])
    k = np.array([[123.0]])
    expected = 0.4
    for _ in range(1000):
        expected = 10.0 * 0.01 + expected
    assert euler(theta, w, k, 0.01, 1000)[0] == expected
    assert abs(expected - 100.4) < 1e-9  # never wrapped
    _, rs = trajectory(theta, w, k, 0.01, 50)
    np.testing.assert_allclose(rs, 1.0, rtol=0, atol=1e-15)


def test_finite_diagonal_changes_nothing(rng):
    theta, omega, k = network(rng, 5)
    other = k.copy()
    np.fill_diagonal(other, rng.normal(0.0, 1e6, 5))
    assert_same_bits(euler(theta, omega, other, 0.05, 7), euler(theta, omega, k, 0.05, 7))
    assert_same_bits(trajectory(theta, omega, other, 0.05, 7)[1],
                     trajectory(theta, omega, k, 0.05, 7)[1])


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_blowup_propagates_as_the_direct_loop_does():
    theta = np.array([0.0, 1.0, -2.0])
    omega = np.array([1e308, -1e308, 3.0])
    k = np.ones((3, 3))
    out = euler(theta, omega, k, 1e10, 3)
    ref = np.array(ref_trajectory(theta, omega, k, 1e10, 3)[2])
    assert np.isnan(out).tolist() == np.isnan(ref).tolist()
    assert np.isnan(out).any()


def test_smallest_subnormal_step_is_accepted(rng):
    theta, omega, k = network(rng, 3)
    assert_same_bits(euler(theta, omega, k, 5e-324, 2), ref_trajectory(theta, omega, k, 5e-324, 2)[2])


def test_inputs_are_not_modified(rng):
    theta, omega, k = network(rng, 4)
    copies = [a.copy() for a in (theta, omega, k)]
    euler(theta, omega, k, 0.1, 3)
    trajectory(theta, omega, k, 0.1, 3)
    witness(theta, omega, k, np.array([[2.0, 0.5, 1.0]]), 0.1, 3)
    for a, b in zip((theta, omega, k), copies):
        assert_same_bits(a, b)


@pytest.mark.parametrize("fn", [trajectory, monitored, higher_order, pt_symmetric])
@pytest.mark.parametrize("n_steps", [2**64 - 1, 2**62])
def test_unrepresentable_series_are_memory_errors(fn, n_steps):
    args = dict(theta0=np.zeros(2), omega=np.zeros(2), k=np.zeros((2, 2)), dt=0.1,
                n_steps=n_steps)
    if fn is monitored:
        args.update(target_r=0.5, monitor_gain=1.0, measurement_strength=0.5)
    if fn is higher_order:
        args.update(hyperedges=np.zeros((0, 3), dtype=np.int64), hyper_weights=np.zeros(0))
    if fn is pt_symmetric:
        args.update(gain_loss=np.zeros(2))
    with pytest.raises(MemoryError):
        fn(**args)


# ------------------------------------------------------------------- checks

GOOD = dict(theta0=np.array([0.1, 0.2, 0.3]), omega=np.array([1.0, 2.0, 3.0]),
            k=np.ones((3, 3)), dt=0.1, n_steps=2)
NAN_K = np.array([[1.0, np.nan, 1.0]] * 3)

# Errors both functions report alike, in check order.
SHARED_ERRORS = [
    (dict(dt=0.0, theta0=np.arange(6.0)[::2]), "dt must be positive and finite, got 0"),
    (dict(dt=-0.0), "dt must be positive and finite, got -0"),
    (dict(dt=-1.5), "dt must be positive and finite, got -1.5"),
    (dict(dt=math.inf), "dt must be positive and finite, got inf"),
    (dict(dt=math.nan), "dt must be positive and finite, got NaN"),
    (dict(theta0=np.arange(6.0)[::2], omega=np.array([np.nan] * 3)),
     "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=misaligned([0.1, 0.2, 0.3])), "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, np.inf, 0.0]), omega=np.arange(6.0)[::2]),
     "theta0 must contain only finite values"),
    (dict(omega=np.arange(6.0)[::2], k=np.ones((2, 2))), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([1.0, np.nan, 1.0, 1.0]), k=NAN_K), "omega must contain only finite values"),
    (dict(k=np.ones((3, 4))), "k must have shape (3, 3), got [3, 4]"),
    (dict(k=np.ones((3, 6))[:, ::2]), "k must be a C-contiguous NumPy array"),
    (dict(k=np.asfortranarray(np.arange(9.0).reshape(3, 3))), "k must be a C-contiguous NumPy array"),
    (dict(k=np.arange(9.0).reshape(3, 3).T), "k must be a C-contiguous NumPy array"),
    (dict(k=misaligned(np.ones(9)).reshape(3, 3)), "k must be a C-contiguous NumPy array"),
    (dict(k=NAN_K), "k must contain only finite values"),
    (dict(omega=np.ones(2)), "omega must have length 3, got 2"),
    (dict(theta0=np.zeros(0), omega=np.zeros(0), k=np.zeros((0, 3))),
     "k must have shape (0, 0), got [0, 3]"),
]


@pytest.mark.parametrize("fn", [euler, trajectory])
@pytest.mark.parametrize("change, message", SHARED_ERRORS)
def test_checks_in_order(fn, change, message):
    with pytest.raises(ValueError) as info:
        fn(**{**GOOD, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("fn, message", [
    (euler, "k must contain only finite values"),
    (trajectory, "omega must have length 3, got 4"),
])
def test_omega_length_and_coupling_are_checked_in_each_functions_order(fn, message):
    with pytest.raises(ValueError) as info:
        fn(**{**GOOD, "omega": np.ones(4), "k": NAN_K})
    assert str(info.value) == message


@pytest.mark.parametrize("fn", [euler, trajectory])
@pytest.mark.parametrize("change, kind", [
    (dict(theta0=np.ones((3, 1))), TypeError),
    (dict(k=np.ones(9)), TypeError),
    (dict(omega=np.ones(3, dtype=np.float32)), TypeError),
    (dict(dt="0.1"), TypeError),
    (dict(n_steps=2.0), TypeError),
    (dict(n_steps=-1), OverflowError),
    (dict(n_steps=2**64), OverflowError),
])
def test_conversion_errors_name_the_parameter(fn, change, kind):
    (name,) = change
    with pytest.raises(kind) as info:
        # Conversions come before every check, the dt check included.
        fn(**{**GOOD, "dt": math.nan, **change})
    assert f"while processing '{name}'" in "".join(getattr(info.value, "__notes__", []))


def test_single_row_and_single_column_k_pass_the_layout_check():
    # A one-row (or one-column) matrix is C-contiguous whatever that stride is.
    one = np.ones((1, 5))[:, :1]
    assert euler(np.array([0.2]), np.array([1.0]), one, 0.5, 1).tolist() == [0.7]


# ---------------------------------------------------------------- monitored

M_GOOD = dict(GOOD, target_r=0.8, monitor_gain=1.5, measurement_strength=0.3)


@pytest.mark.parametrize("n, target, gain, strength, n_steps", [
    (1, 0.5, 2.0, 0.5, 3), (4, 0.9, 1.5, 0.3, 8), (7, 0.0, 4.0, 0.0, 5), (6, 1.0, 0.7, 1.0, 4),
])
def test_monitored_matches_the_direct_loop_bit_for_bit(rng, n, target, gain, strength, n_steps):
    theta, omega, k = network(rng, n)
    got = monitored(theta, omega, k, target, gain, strength, 0.05, n_steps)
    ref = ref_monitored(theta, omega, k, target, gain, strength, 0.05, n_steps)
    assert len(got) == 4
    for a, b in zip(got, ref):
        assert_same_bits(a, b)


def test_monitored_without_gain_is_the_plain_trajectory(rng):
    theta, omega, k = network(rng, 5)
    times, rs, readout, feedback = monitored(theta, omega, k, 0.7, 0.0, 0.4, 0.05, 10)
    t2, r2 = trajectory(theta, omega, k, 0.05, 10)
    assert_same_bits(times, t2)
    assert_same_bits(rs, r2)
    assert (feedback == 0.0).all()
    assert_same_bits(readout, rs * 0.6 + 0.4 * 0.7)


def test_monitored_readout_at_the_strength_bounds(rng):
    theta, omega, k = network(rng, 5)
    _, rs, readout, feedback = monitored(theta, omega, k, 0.7, 3.0, 1.0, 0.05, 6)
    assert (readout == 0.7).all() and (feedback == 0.0).all()
    assert_same_bits(rs, trajectory(theta, omega, k, 0.05, 6)[1])
    _, rs, readout, _ = monitored(theta, omega, k, 0.7, 3.0, 0.0, 0.05, 6)
    assert_same_bits(readout, rs)


def test_monitored_feedback_pulls_toward_synchrony(rng):
    theta, omega, k = network(rng, 12)
    k *= 0.0
    omega *= 0.2
    _, free, _, _ = monitored(theta, omega, k, 1.0, 0.0, 0.0, 0.05, 200)
    _, pulled, _, fb = monitored(theta, omega, k, 1.0, 5.0, 0.0, 0.05, 200)
    assert pulled[-1] > 0.85 and pulled[-1] > free[-1] + 0.3
    assert fb[-1] < fb[0]


def test_monitored_zero_steps_and_empty_network(rng):
    theta, omega, k = network(rng, 3)
    out = monitored(theta, omega, k, 0.5, 2.0, 0.25, 0.1, 0)
    r = ref_r(theta.tolist())
    r_m = r * 0.75 + 0.25 * 0.5
    assert [a.tolist() for a in out] == [[0.0], [r], [r_m], [(0.5 - r_m) * 2.0]]
    empty = np.zeros(0)
    times, rs, readout, feedback = monitored(empty, empty, np.zeros((0, 0)), 0.5, 1.0, 0.5, 0.5, 3)
    assert times.tolist() == [0.0, 0.5, 1.0, 1.5]
    assert np.isnan(rs).all() and np.isnan(readout).all() and np.isnan(feedback).all()


MONITORED_ERRORS = [
    (dict(dt=0.0, target_r=2.0), "dt must be positive and finite, got 0"),
    (dict(target_r=1.0000000000000002, monitor_gain=-1.0), "target_r must be finite and in [0, 1]"),
    (dict(target_r=-1e-300), "target_r must be finite and in [0, 1]"),
    (dict(target_r=math.nan), "target_r must be finite and in [0, 1]"),
    (dict(monitor_gain=math.inf, measurement_strength=2.0), "monitor_gain must be finite and non-negative"),
    (dict(monitor_gain=-1e-300), "monitor_gain must be finite and non-negative"),
    (dict(monitor_gain=math.nan), "monitor_gain must be finite and non-negative"),
    (dict(measurement_strength=-0.5, theta0=np.arange(6.0)[::2]),
     "measurement_strength must be finite and in [0, 1]"),
    (dict(measurement_strength=math.nan), "measurement_strength must be finite and in [0, 1]"),
    (dict(theta0=np.arange(6.0)[::2]), "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, np.nan, 0.0])), "theta0 must contain only finite values"),
    (dict(omega=np.arange(6.0)[::2]), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([np.inf, 0.0])), "omega must contain only finite values"),
    (dict(omega=np.ones(4), k=NAN_K), "omega must have length 3, got 4"),
    (dict(k=np.ones((2, 3))), "k must have shape (3, 3), got [2, 3]"),
    (dict(k=NAN_K), "k must contain only finite values"),
]


@pytest.mark.parametrize("change, message", MONITORED_ERRORS)
def test_monitored_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        monitored(**{**M_GOOD, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("change", [dict(target_r=0.0), dict(target_r=-0.0), dict(target_r=1.0),
                                    dict(monitor_gain=-0.0), dict(measurement_strength=-0.0),
                                    dict(measurement_strength=1.0)])
def test_monitored_accepts_the_closed_bounds(change):
    assert len(monitored(**{**M_GOOD, **change})[0]) == 3


# ------------------------------------------------------------- higher order

def ref_higher_order(theta, omega, k, edges, weights, dt, n_steps):
    def triads(th, d):
        for (i, j, kk), b in zip(edges.tolist(), weights.tolist()):
            d[i] = math.sin((th[j] + th[kk]) - (th[i] + th[i])) * b + d[i]
    return ref_trajectory(theta, omega, k, dt, n_steps, triads)


H_EDGES = np.array([[0, 1, 2], [2, 0, 3], [0, 1, 2], [1, 1, 1], [3, 2, 2], [0, 3, 1]],
                   dtype=np.int64)


def test_higher_order_matches_the_direct_loop_bit_for_bit(rng):
    theta, omega, k = network(rng, 4)
    weights = rng.normal(0.0, 1.0, len(H_EDGES))
    times, rs = higher_order(theta, omega, k, H_EDGES, weights, 0.05, 9)
    ref_t, ref_rs, _ = ref_higher_order(theta, omega, k, H_EDGES, weights, 0.05, 9)
    assert_same_bits(times, ref_t)
    assert_same_bits(rs, ref_rs)


def test_higher_order_without_hyperedges_is_the_plain_trajectory(rng):
    theta, omega, k = network(rng, 5)
    got = higher_order(theta, omega, k, np.zeros((0, 3), dtype=np.int64), np.zeros(0), 0.05, 7)
    for a, b in zip(got, trajectory(theta, omega, k, 0.05, 7)):
        assert_same_bits(a, b)


def test_degenerate_hyperedges_add_nothing(rng):
    theta, omega, k = network(rng, 3)
    rows = np.array([[0, 0, 0], [2, 2, 2]], dtype=np.int64)
    got = higher_order(theta, omega, k, rows, np.array([5.0, -7.0]), 0.05, 6)
    assert_same_bits(got[1], trajectory(theta, omega, k, 0.05, 6)[1])


def test_higher_order_zero_steps(rng):
    theta, omega, k = network(rng, 3)
    times, rs = higher_order(theta, omega, k, H_EDGES[:1], np.ones(1), 0.1, 0)
    assert times.tolist() == [0.0] and rs.tolist() == [ref_r(theta.tolist())]


H_GOOD = dict(GOOD, hyperedges=np.array([[0, 1, 2]], dtype=np.int64), hyper_weights=np.ones(1))

HIGHER_ORDER_ERRORS = [
    (dict(dt=math.nan, theta0=np.arange(6.0)[::2]), "dt must be positive and finite, got NaN"),
    (dict(theta0=np.array([np.nan, 0.0, 0.0])), "theta0 must contain only finite values"),
    (dict(omega=np.ones(2), k=NAN_K), "omega must have length 3, got 2"),
    (dict(k=NAN_K, hyperedges=np.zeros((1, 2), dtype=np.int64)), "k must contain only finite values"),
    (dict(hyperedges=np.zeros((0, 2), dtype=np.int64)), "hyperedges must have shape (n_edges, 3)"),
    (dict(hyperedges=np.zeros((4, 4), dtype=np.int64)), "hyperedges must have shape (n_edges, 3)"),
    (dict(hyperedges=np.zeros((2, 6), dtype=np.int64)[:, ::2], hyper_weights=np.ones(2)),
     "hyperedges must be a C-contiguous NumPy array"),
    (dict(hyperedges=np.asfortranarray(np.zeros((2, 3), dtype=np.int64)), hyper_weights=np.ones(2)),
     "hyperedges must be a C-contiguous NumPy array"),
    (dict(hyperedges=np.array([[0, 1, 3], [0, 1, -1]], dtype=np.int64),
          hyper_weights=np.array([np.nan, 1.0])), "hyperedge index 3 is outside [0, 3)"),
    (dict(hyperedges=np.array([[0, 1, 2], [0, -1, 5]], dtype=np.int64)),
     "hyperedge index -1 is outside [0, 3)"),
    (dict(hyper_weights=np.arange(4.0)[::2]), "hyper_weights must be a C-contiguous NumPy array"),
    (dict(hyper_weights=np.array([np.inf])), "hyper_weights must contain only finite values"),
    (dict(hyper_weights=np.ones(2)), "hyper_weights must have length 1, got 2"),
    (dict(theta0=np.zeros(0), omega=np.zeros(0), k=np.zeros((0, 0))),
     "hyperedge index 0 is outside [0, 0)"),
]


@pytest.mark.parametrize("change, message", HIGHER_ORDER_ERRORS)
def test_higher_order_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        higher_order(**{**H_GOOD, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("edges", [np.zeros(3, dtype=np.int64), np.zeros((1, 3))])
def test_hyperedges_must_be_a_2d_int64_array(edges):
    with pytest.raises(TypeError) as info:
        higher_order(**{**H_GOOD, "hyperedges": edges})
    assert "while processing 'hyperedges'" in "".join(info.value.__notes__)


# ------------------------------------------------------------- PT-symmetric

@pytest.mark.parametrize("n, n_steps, dt", [(1, 3, 0.1), (2, 6, 0.05), (5, 8, 0.02), (6, 4, 0.3)])
def test_pt_symmetric_matches_the_direct_loop_bit_for_bit(rng, n, n_steps, dt):
    theta, omega, k = network(rng, n)
    theta *= 3.0  # outside (−π, π]: the phases are read back from the amplitudes
    gains = rng.normal(0.0, 0.5, n)
    gains[-1] = 0.0
    gains[-1] = -np.cumsum(gains)[-1]
    got = pt_symmetric(theta, omega, k, gains, dt, n_steps)
    ref = ref_pt(theta.tolist(), omega, k, gains, dt, n_steps)
    assert len(got) == 4
    for a, b in zip(got, ref):
        assert_same_bits(a, b)


def test_pt_symmetric_norm_stays_fixed(rng):
    theta, omega, k = network(rng, 6)
    gains = np.array([0.5, -0.5, 0.2, -0.2, 0.0, 0.0])
    times, rs, norm, imbalance = pt_symmetric(theta, omega, k, gains, 0.05, 40)
    np.testing.assert_allclose(norm, 1.0, rtol=0, atol=1e-14)
    assert_same_bits(times, np.arange(41) * 0.05)
    assert (rs <= 1.0 + 1e-14).all()
    # Initially on the unit circle: R is the plain order parameter.
    assert abs(rs[0] - oqe.order_parameter(theta)) < 1e-15
    assert abs(imbalance[0]) < 1e-14


def test_pt_symmetric_without_gain_is_not_the_phase_flow(rng):
    # Each amplitude turns by the angle of 1 + i·d·dt, not by d·dt: close to,
    # but not the same as, the Euler phase flow.
    theta, omega, k = network(rng, 5)
    _, rs, norm, imbalance = pt_symmetric(theta, omega, k, np.zeros(5), 0.05, 30)
    plain = trajectory(theta, omega, k, 0.05, 30)[1]
    assert rs[0] == pytest.approx(plain[0], abs=1e-15)
    assert 0.0 < np.abs(rs - plain).max() < 0.05
    assert (imbalance == 0.0).all()


def test_pt_symmetric_zero_steps_and_empty_network(rng):
    theta, omega, k = network(rng, 3)
    gains = np.array([1.0, -1.0, 0.0])
    out = pt_symmetric(theta, omega, k, gains, 0.1, 0)
    assert [len(a) for a in out] == [1, 1, 1, 1]
    empty = np.zeros(0)
    times, rs, norm, imbalance = pt_symmetric(empty, empty, np.zeros((0, 0)), empty, 0.5, 2)
    assert times.tolist() == [0.0, 0.5, 1.0]
    assert np.isnan(rs).all() and np.isnan(norm).all() and imbalance.tolist() == [0.0] * 3


P_GOOD = dict(GOOD, gain_loss=np.array([0.5, -0.5, 0.0]))

PT_ERRORS = [
    (dict(dt=-1.0, theta0=np.arange(6.0)[::2]), "dt must be positive and finite, got -1"),
    (dict(theta0=np.arange(6.0)[::2]), "theta0 must be a C-contiguous NumPy array"),
    (dict(omega=np.array([np.nan]), gain_loss=np.arange(6.0)[::2]), "omega must contain only finite values"),
    (dict(gain_loss=np.arange(6.0)[::2], omega=np.ones(2)), "gain_loss must be a C-contiguous NumPy array"),
    (dict(gain_loss=np.array([np.inf, 0.0]), omega=np.ones(2)), "gain_loss must contain only finite values"),
    (dict(omega=np.ones(2), gain_loss=np.zeros(2)), "omega must have length 3, got 2"),
    (dict(gain_loss=np.zeros(2), k=NAN_K), "gain_loss must have length 3, got 2"),
    (dict(k=NAN_K, gain_loss=np.array([1.0, 0.0, 0.0])), "k must contain only finite values"),
    (dict(gain_loss=np.array([2e-10, 0.0, 0.0])), "gain_loss must sum to zero for balanced PT symmetry"),
    (dict(gain_loss=np.array([1.0, 1.0, -1.0])), "gain_loss must sum to zero for balanced PT symmetry"),
]


@pytest.mark.parametrize("change, message", PT_ERRORS)
def test_pt_symmetric_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        pt_symmetric(**{**P_GOOD, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("gains", [[1e-11, 0.0, 0.0], [1.0, -1.0, 0.0], [-1e-10, 0.0, 0.0],
                                   [0.1, 0.2, -0.3]])
def test_pt_symmetric_balance_tolerance_is_absolute(gains):
    assert len(pt_symmetric(**{**P_GOOD, "gain_loss": np.array(gains)})[0]) == 3


# ---------------------------------------------------------------- witnesses

def ref_witness(theta0, omega, k, rows, dt, n_steps):
    rs, cosines, phases = [], [], []
    n = len(theta0)
    for cs, os_, bias in rows.tolist():
        theta = [t + bias for t in theta0.tolist()]
        om = [w * os_ for w in omega.tolist()]
        kk = [[v * cs for v in row] for row in k.tolist()]
        for _ in range(n_steps):
            theta = ref_step(theta, ref_derivative(theta, om, kk), dt)
        rs.append(ref_r(theta))
        phases.append(theta)
        total = 0.0
        for a in range(n):
            for b in range(a + 1, n):
                total += math.cos(theta[a] - theta[b])
        q = n * (n - 1) // 2
        cosines.append(total / q if q else 1.0)
    return np.array(rs), np.array(cosines), np.array(phases).reshape(len(rows), n)


CANDIDATES = np.array([[1.0, 1.0, 0.0], [0.0, 2.0, -1.5], [2.5, 0.0, 3.0], [0.3, 0.7, -0.0],
                       [-0.0, 1.0, 1e3]])


@pytest.mark.parametrize("n, n_steps", [(1, 3), (2, 5), (5, 6), (8, 4)])
def test_witness_features_match_the_direct_loop_bit_for_bit(rng, n, n_steps):
    theta, omega, k = network(rng, n)
    got = witness(theta, omega, k, CANDIDATES, 0.05, n_steps)
    ref = ref_witness(theta, omega, k, CANDIDATES, 0.05, n_steps)
    assert [a.shape for a in got] == [(5,), (5,), (5, n)]
    for a, b in zip(got, ref):
        assert_same_bits(a, b)


def test_identity_candidate_is_kuramoto_euler(rng):
    theta, omega, k = network(rng, 6)
    _, _, phases = witness(theta, omega, k, np.array([[1.0, 1.0, 0.0]]), 0.03, 11)
    assert_same_bits(phases[0], euler(theta, omega, k, 0.03, 11))


def test_mean_cosine_is_determined_by_r(rng):
    theta, omega, k = network(rng, 7)
    rs, cosines, phases = witness(theta, omega, k, CANDIDATES, 0.05, 20)
    np.testing.assert_allclose(cosines, (7 * rs**2 - 1) / 6, rtol=0, atol=1e-14)
    for r, row in zip(rs, phases):
        assert r == oqe.order_parameter(row)


def test_decoupled_candidate_advances_at_scaled_frequencies(rng):
    theta, omega, k = network(rng, 4)
    _, _, phases = witness(theta, omega, k, np.array([[0.0, 0.5, 0.25]]), 0.1, 3)
    expected = theta + 0.25
    for _ in range(3):
        expected = (omega * 0.5) * 0.1 + expected
    assert_same_bits(phases[0], expected)


def test_witness_edge_sizes(rng):
    theta, omega, k = network(rng, 3)
    rs, cosines, phases = witness(theta, omega, k, np.zeros((0, 3)), 0.1, 5)
    assert rs.shape == cosines.shape == (0,) and phases.shape == (0, 3)
    rs, cosines, phases = witness(theta[:1], omega[:1], k[:1, :1], CANDIDATES, 0.1, 5)
    assert (cosines == 1.0).all()
    np.testing.assert_allclose(rs, 1.0, rtol=0, atol=1e-15)
    empty = np.zeros(0)
    rs, cosines, phases = witness(empty, empty, np.zeros((0, 0)), CANDIDATES, 0.1, 2**64 - 1)
    assert np.isnan(rs).all() and (cosines == 1.0).all() and phases.shape == (5, 0)
    _, _, phases = witness(theta, omega, k, CANDIDATES, 0.1, 0)
    assert_same_bits(phases, theta[None, :] + CANDIDATES[:, 2:])


W_GOOD = dict(GOOD, candidates=np.array([[1.0, 1.0, 0.0], [0.5, 2.0, -1.0]]))

WITNESS_ERRORS = [
    (dict(dt=math.inf), "dt must be positive and finite, got inf"),
    (dict(omega=np.ones(4), k=NAN_K), "omega must have length 3, got 4"),
    (dict(k=NAN_K, candidates=np.ones((2, 2))), "k must contain only finite values"),
    (dict(candidates=np.ones((4, 2))), "candidates must have shape (n_candidates, 3)"),
    (dict(candidates=np.ones((0, 4))), "candidates must have shape (n_candidates, 3)"),
    (dict(candidates=np.ones((2, 6))[:, ::2]), "candidates must be a C-contiguous NumPy array"),
    (dict(candidates=np.asfortranarray(np.ones((2, 3)))), "candidates must be a C-contiguous NumPy array"),
    (dict(candidates=np.array([[-1.0, 1.0, 0.0], [1.0, 1.0, np.nan]])),
     "candidates must contain only finite values"),
    (dict(candidates=np.array([[1.0, 1.0, 0.0], [-1e-300, 1.0, 0.0]])),
     "candidate coupling_scale and omega_scale must be non-negative"),
    (dict(candidates=np.array([[1.0, -2.0, 0.0]])),
     "candidate coupling_scale and omega_scale must be non-negative"),
]


@pytest.mark.parametrize("change, message", WITNESS_ERRORS)
def test_witness_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        witness(**{**W_GOOD, **change})
    assert str(info.value) == message


def test_witness_single_row_layout():
    # A single row is C-contiguous whatever its row stride; its columns are not.
    spaced = np.zeros((2, 3))[::2]
    spaced[0] = [1.0, 1.0, -4.0]
    assert witness(**{**W_GOOD, "candidates": spaced})[2].shape == (1, 3)
    with pytest.raises(ValueError) as info:
        witness(**{**W_GOOD, "candidates": np.ones((1, 6))[:, ::2]})
    assert str(info.value) == "candidates must be a C-contiguous NumPy array"
