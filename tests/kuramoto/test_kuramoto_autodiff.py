import math
import os

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import orvane_quantum_engine as oqe
from support.arrays import misaligned
from support.kuramoto_direct_loop import direct_euler_vjp, direct_rk4_vjp

euler = oqe.kuramoto_euler_trajectory
rk4 = oqe.kuramoto_rk4_trajectory
euler_vjp = oqe.kuramoto_euler_vjp
rk4_vjp = oqe.kuramoto_rk4_vjp


# ----------------------------------------------------------------- references

_libm_sin = np.frompyfunc(math.sin, 1, 1)


def ref_force(theta, k):
    """F_i = Σ_j K_ij sin(θ_j − θ_i), summed left to right from +0.0 with the
    C library's sine (math.sin), so the reference rounds like a plain loop."""
    terms = _libm_sin(theta[None, :] - theta[:, None]).astype(np.float64) * k
    zero = np.zeros((len(theta), 1))
    return np.cumsum(np.concatenate([zero, terms], axis=1), axis=1)[:, -1]


def ref_euler(theta0, omega, k, dt, n_steps):
    rows = [np.array(theta0, dtype=np.float64)]
    for _ in range(n_steps):
        th = rows[-1]
        rows.append(th + (ref_force(th, k) + omega) * dt)
    return np.array(rows).reshape(n_steps + 1, len(theta0))


def ref_rk4(theta0, omega, k, dt, n_steps):
    half, sixth = 0.5 * dt, dt / 6.0
    rows = [np.array(theta0, dtype=np.float64)]
    for _ in range(n_steps):
        th = rows[-1]
        k1 = omega + ref_force(th, k)
        k2 = omega + ref_force(k1 * half + th, k)
        k3 = omega + ref_force(k2 * half + th, k)
        k4 = omega + ref_force(k3 * dt + th, k)
        rows.append(th + ((((k2 + k2) + k1) + (k3 + k3)) + k4) * sixth)
    return np.array(rows).reshape(n_steps + 1, len(theta0))


def network(rng, n):
    theta = rng.uniform(-np.pi, np.pi, n)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.5, 0.4, (n, n))
    return theta, omega, k


def layouts(k):
    """The same logical matrix in memory layouts other than C order."""
    n = k.shape[0]
    big = np.zeros((2 * n, 3 * n))
    big[::2, ::3] = k
    reversed_rows = np.flipud(np.flipud(k).copy())
    unaligned = misaligned(k.ravel()).reshape(n, n)
    return {
        "fortran": np.asfortranarray(k),
        "transposed": k.T.copy().T,
        "strided": big[::2, ::3],
        "negative": reversed_rows,
        "unaligned": unaligned,
    }


# ------------------------------------------------------------------- forward

@pytest.mark.parametrize("n, dt, n_steps", [(1, 0.1, 5), (2, 0.05, 7), (5, 0.01, 12),
                                            (8, -0.03, 6), (6, 1.7, 4)])
def test_euler_matches_plain_loop_bit_for_bit(rng, n, dt, n_steps):
    theta, omega, k = network(rng, n)
    got = euler(theta, omega, k, dt, n_steps)
    assert got.shape == (n_steps + 1, n) and got.dtype == np.float64
    assert got.flags.c_contiguous
    np.testing.assert_array_equal(got, ref_euler(theta, omega, k, dt, n_steps))


@pytest.mark.parametrize("n, dt, n_steps", [(1, 0.1, 5), (2, 0.05, 7), (5, 0.01, 12),
                                            (8, -0.03, 6), (6, 1.7, 4)])
def test_rk4_matches_plain_loop_bit_for_bit(rng, n, dt, n_steps):
    theta, omega, k = network(rng, n)
    got = rk4(theta, omega, k, dt, n_steps)
    assert got.shape == (n_steps + 1, n)
    np.testing.assert_array_equal(got, ref_rk4(theta, omega, k, dt, n_steps))


def test_rk4_matches_adaptive_solver_on_smooth_flow(rng):
    theta, omega, k = network(rng, 6)
    k = k / 6.0
    dt, n_steps = 0.01, 300

    def flow(_, th):
        return omega + (k * np.sin(th[None, :] - th[:, None])).sum(axis=1)

    times = dt * np.arange(n_steps + 1)
    sol = solve_ivp(flow, (0.0, times[-1]), theta, method="DOP853", t_eval=times,
                    rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(rk4(theta, omega, k, dt, n_steps), sol.y.T, rtol=0, atol=1e-9)
    # Euler is first order: same flow, visibly larger error.
    err = np.abs(euler(theta, omega, k, dt, n_steps) - sol.y.T).max()
    assert 1e-5 < err < 1e-1


def two_oscillator_difference(phi0, a, b, t):
    """φ(t) for dφ/dt = a − b sin φ with b > |a| (closed form via tan(φ/2))."""
    c = math.sqrt(b * b - a * a)
    up, um = (b + c) / a, (b - c) / a
    u0 = math.tan(phi0 / 2.0)
    ratio = (u0 - up) / (u0 - um) * np.exp(c * t)
    return 2.0 * np.arctan((up - ratio * um) / (1.0 - ratio))


def test_two_oscillators_lock_as_the_closed_form_says():
    omega = np.array([0.9, 0.3])
    coupling = 0.5
    k = np.array([[0.0, coupling], [coupling, 0.0]])
    theta = np.array([0.4, -0.2])
    dt, n_steps = 0.01, 1000
    traj = rk4(theta, omega, k, dt, n_steps)
    t = dt * np.arange(n_steps + 1)
    # θ1 − θ2 obeys dφ/dt = Δω − 2K sin φ; the centre moves at the mean frequency.
    phi = two_oscillator_difference(theta[0] - theta[1], omega[0] - omega[1], 2 * coupling, t)
    np.testing.assert_allclose(traj[:, 0] - traj[:, 1], phi, rtol=0, atol=1e-10)
    np.testing.assert_allclose(traj.sum(axis=1), theta.sum() + omega.sum() * t, rtol=0, atol=1e-11)
    locked = math.asin((omega[0] - omega[1]) / (2 * coupling))
    assert abs(traj[-1, 0] - traj[-1, 1] - locked) < 1e-4


@pytest.mark.parametrize("integrator", [euler, rk4])
def test_each_row_is_one_step_from_the_previous(rng, integrator):
    theta, omega, k = network(rng, 5)
    traj = integrator(theta, omega, k, 0.07, 9)
    for s in range(1, 10):
        np.testing.assert_array_equal(integrator(traj[s - 1].copy(), omega, k, 0.07, 1)[1], traj[s])
    np.testing.assert_array_equal(integrator(theta, omega, k, 0.07, 4), traj[:5])


@pytest.mark.parametrize("integrator", [euler, rk4])
def test_zero_steps_returns_a_copy_of_the_initial_state(rng, integrator):
    theta, omega, k = network(rng, 4)
    before = theta.copy()
    out = integrator(theta, omega, k, 0.1, 0)
    assert out.shape == (1, 4)
    np.testing.assert_array_equal(out[0], theta)
    out[0, 0] = 99.0
    np.testing.assert_array_equal(theta, before)


def test_single_oscillator_steps_exactly():
    theta, w, dt = 0.3, 1.1, 0.05
    k = np.array([[2.5]])
    e, r = euler(np.array([theta]), np.array([w]), k, dt, 3), rk4(np.array([theta]), np.array([w]), k, dt, 3)
    ex = rx = theta
    for s in range(1, 4):
        ex = ex + w * dt
        rx = rx + ((((w + w) + w) + (w + w)) + w) * (dt / 6.0)
        assert e[s, 0] == ex and r[s, 0] == rx


@pytest.mark.parametrize("integrator", [euler, rk4])
def test_step_size_is_not_checked(rng, integrator):
    theta, omega, k = network(rng, 3)
    frozen = integrator(theta, omega, k, 0.0, 4)
    np.testing.assert_array_equal(frozen, np.tile(theta, (5, 1)))
    nan = integrator(theta, omega, k, float("nan"), 3)
    np.testing.assert_array_equal(nan[0], theta)
    assert np.isnan(nan[1:]).all()


@pytest.mark.parametrize("integrator", [euler, rk4])
def test_nan_on_the_coupling_diagonal_poisons_that_oscillator(rng, integrator):
    theta, omega, k = network(rng, 4)
    k[2, 2] = np.nan
    traj = integrator(theta, omega, k, 0.1, 2)
    assert np.isnan(traj[1]).tolist() == ([False, False, True, False] if integrator is euler
                                          else [True, True, True, True])
    assert np.isnan(traj[2]).all()


@pytest.mark.parametrize("integrator", [euler, rk4])
def test_empty_network(integrator):
    empty = np.zeros(0)
    out = integrator(empty, empty, np.zeros((0, 0)), 0.1, 5)
    assert out.shape == (6, 0) and out.dtype == np.float64
    # No work per step when there is nothing to integrate.
    assert integrator(empty, empty, np.zeros((0, 0)), 0.1, 10**15).shape == (10**15 + 1, 0)


@pytest.mark.parametrize("integrator", [euler, rk4])
def test_empty_network_rows_stop_where_their_byte_size_leaves_ptrdiff(integrator):
    # NumPy sizes a (rows, 0) array as rows · 8 bytes, which must fit in a
    # signed 64-bit size: 2**60 − 1 rows are the most an empty network gets.
    empty, k = np.zeros(0), np.zeros((0, 0))
    assert integrator(empty, empty, k, 0.1, 2**60 - 2).shape == (2**60 - 1, 0)
    with pytest.raises(MemoryError):
        integrator(empty, empty, k, 0.1, 2**60 - 1)


# The sanitizer's operator new aborts instead of throwing when the system
# allocator refuses, so the request that reaches the allocator is left out there.
REFUSED_BY_ALLOCATOR = pytest.param(
    1, 2**58, marks=pytest.mark.skipif(os.environ.get("OQE_SANITIZED") == "1",
                                       reason="sanitizer allocator aborts on refusal"))


@pytest.mark.parametrize("integrator", [euler, rk4])
@pytest.mark.parametrize("n, n_steps", [(0, 2**63 - 1), (3, 2**62), (2, 2**61), REFUSED_BY_ALLOCATOR])
def test_impossible_trajectory_is_a_memory_error(integrator, n, n_steps):
    theta = np.zeros(n)
    with pytest.raises(MemoryError):
        integrator(theta, theta, np.zeros((n, n)), 0.1, n_steps)


@pytest.mark.parametrize("name", sorted(layouts(np.eye(2))))
def test_coupling_layout_does_not_change_any_result(rng, name):
    theta, omega, k = network(rng, 5)
    other = layouts(k)[name]
    assert not other.flags.c_contiguous or not other.flags.aligned
    np.testing.assert_array_equal(other, k)
    for integrator in (euler, rk4):
        np.testing.assert_array_equal(integrator(theta, omega, other, 0.05, 6),
                                      integrator(theta, omega, k, 0.05, 6))
    traj = rk4(theta, omega, k, 0.05, 6)
    ct = rng.normal(size=5)
    for a, b in zip(euler_vjp(traj, other, 0.05, ct), euler_vjp(traj, k, 0.05, ct)):
        np.testing.assert_array_equal(a, b)
    for a, b in zip(rk4_vjp(traj, omega, other, 0.05, ct), rk4_vjp(traj, omega, k, 0.05, ct)):
        np.testing.assert_array_equal(a, b)


def test_zero_stride_coupling_is_read_through_its_strides(rng):
    theta, omega, _ = network(rng, 4)
    row = rng.normal(size=4)
    k = np.broadcast_to(row, (4, 4))
    np.testing.assert_array_equal(euler(theta, omega, k, 0.1, 3),
                                  euler(theta, omega, np.ascontiguousarray(k), 0.1, 3))


def test_inputs_are_not_modified(rng):
    theta, omega, k = network(rng, 4)
    saved = [a.copy() for a in (theta, omega, k)]
    traj = rk4(theta, omega, k, 0.1, 3)
    traj_saved = traj.copy()
    ct = rng.normal(size=4)
    ct_saved = ct.copy()
    euler(theta, omega, k, 0.1, 3)
    euler_vjp(traj, k, 0.1, ct)
    rk4_vjp(traj, omega, k, 0.1, ct)
    for a, b in zip((theta, omega, k, traj, ct), saved + [traj_saved, ct_saved]):
        np.testing.assert_array_equal(a, b)


# ------------------------------------------------------------------- adjoints

def loss(final, weights):
    """A smooth scalar loss of the final state and its cotangent."""
    return float(np.sum(weights * np.sin(final) + 0.5 * final * final))


def loss_cotangent(final, weights):
    return weights * np.cos(final) + final


def central_difference(f, x, h=1e-6):
    grad = np.zeros_like(x)
    flat = grad.reshape(-1)
    for idx in range(x.size):
        up, down = x.copy(), x.copy()
        up.reshape(-1)[idx] += h
        down.reshape(-1)[idx] -= h
        flat[idx] = (f(up) - f(down)) / (2 * h)
    return grad


@pytest.mark.parametrize("scheme", ["euler", "rk4"])
@pytest.mark.parametrize("n, dt, n_steps", [(1, 0.1, 6), (3, 0.05, 10), (5, 0.08, 15)])
def test_adjoint_gradients_match_central_differences(rng, scheme, n, dt, n_steps):
    theta, omega, k = network(rng, n)
    weights = rng.normal(size=n)
    forward = euler if scheme == "euler" else rk4

    def objective(th=theta, om=omega, kk=k):
        return loss(forward(th, om, kk, dt, n_steps)[-1], weights)

    traj = forward(theta, omega, k, dt, n_steps)
    ct = loss_cotangent(traj[-1], weights)
    if scheme == "euler":
        g_theta, g_omega, g_k = euler_vjp(traj, k, dt, ct)
    else:
        g_theta, g_omega, g_k = rk4_vjp(traj, omega, k, dt, ct)
    assert g_theta.shape == g_omega.shape == (n,) and g_k.shape == (n, n)
    tol = dict(rtol=1e-6, atol=1e-8)
    np.testing.assert_allclose(g_theta, central_difference(lambda x: objective(th=x), theta), **tol)
    np.testing.assert_allclose(g_omega, central_difference(lambda x: objective(om=x), omega), **tol)
    np.testing.assert_allclose(g_k, central_difference(lambda x: objective(kk=x), k), **tol)


def test_adjoints_are_exact_for_their_own_scheme(rng):
    # Each adjoint differentiates its own discrete scheme: against the other
    # scheme's trajectory its gradient is off by far more than rounding.
    theta, omega, k = network(rng, 4)
    weights = rng.normal(size=4)
    dt, n_steps = 0.2, 10
    fd = central_difference(lambda x: loss(rk4(theta, omega, x, dt, n_steps)[-1], weights), k)
    traj = rk4(theta, omega, k, dt, n_steps)
    ct = loss_cotangent(traj[-1], weights)
    np.testing.assert_allclose(rk4_vjp(traj, omega, k, dt, ct)[2], fd, rtol=1e-6, atol=1e-8)
    assert np.abs(euler_vjp(traj, k, dt, ct)[2] - fd).max() > 1e-4


@pytest.mark.parametrize("scheme", ["euler", "rk4"])
def test_one_row_trajectory_passes_the_cotangent_through(rng, scheme):
    theta, omega, k = network(rng, 3)
    ct = rng.normal(size=3)
    traj = theta[None, :]
    out = euler_vjp(traj, k, 0.1, ct) if scheme == "euler" else rk4_vjp(traj, omega, k, 0.1, ct)
    np.testing.assert_array_equal(out[0], ct)
    assert not np.shares_memory(out[0], ct)
    np.testing.assert_array_equal(out[1], np.zeros(3))
    np.testing.assert_array_equal(out[2], np.zeros((3, 3)))


@pytest.mark.parametrize("scheme", ["euler", "rk4"])
def test_empty_network_adjoint(scheme):
    empty = np.zeros(0)
    for traj in (np.zeros((4, 0)), np.empty((10**12, 0))):
        out = (euler_vjp(traj, np.zeros((0, 0)), 0.1, empty) if scheme == "euler"
               else rk4_vjp(traj, empty, np.zeros((0, 0)), 0.1, empty))
        assert [a.shape for a in out] == [(0,), (0,), (0, 0)]


@pytest.mark.parametrize("scheme", ["euler", "rk4"])
def test_coupling_gradient_diagonal_is_positive_zero(rng, scheme):
    theta, omega, k = network(rng, 4)
    traj = rk4(theta, omega, k, 0.1, 5)
    ct = -np.abs(rng.normal(size=4))
    out = euler_vjp(traj, k, 0.1, ct) if scheme == "euler" else rk4_vjp(traj, omega, k, 0.1, ct)
    diag = np.diag(out[2])
    assert (diag == 0.0).all() and not np.signbit(diag).any()


@pytest.mark.parametrize("scheme", ["euler", "rk4"])
def test_last_row_is_never_read(rng, scheme):
    theta, omega, k = network(rng, 4)
    traj = rk4(theta, omega, k, 0.1, 5)
    changed = traj.copy()
    changed[-1] = np.nan
    ct = rng.normal(size=4)
    call = (lambda t: euler_vjp(t, k, 0.1, ct)) if scheme == "euler" else (
        lambda t: rk4_vjp(t, omega, k, 0.1, ct))
    for a, b in zip(call(traj), call(changed)):
        np.testing.assert_array_equal(a, b)


def test_trajectory_layout_does_not_change_the_adjoint(rng):
    theta, omega, k = network(rng, 4)
    traj = rk4(theta, omega, k, 0.1, 6)
    ct = rng.normal(size=4)
    big = np.zeros((14, 12))
    big[::2, ::3] = traj
    others = (np.asfortranarray(traj), np.flipud(np.flipud(traj).copy()), big[::2, ::3],
              misaligned(traj.ravel()).reshape(traj.shape))
    for other in others:
        assert not other.flags.c_contiguous or not other.flags.aligned
        np.testing.assert_array_equal(other, traj)
        for a, b in zip(rk4_vjp(other, omega, k, 0.1, ct), rk4_vjp(traj, omega, k, 0.1, ct)):
            np.testing.assert_array_equal(a, b)
        for a, b in zip(euler_vjp(other, k, 0.1, ct), euler_vjp(traj, k, 0.1, ct)):
            np.testing.assert_array_equal(a, b)


def test_single_oscillator_frequency_gradients_accumulate_in_step_order():
    lam, dt, m = 0.7, 0.3, 5
    traj = np.linspace(0.0, 1.0, m + 1)[:, None]
    k, omega, ct = np.array([[1.5]]), np.array([0.4]), np.array([lam])
    sixth, third = dt / 6.0, dt / 3.0
    e_expected = r_expected = 0.0
    for _ in range(m):
        e_expected = lam * dt + e_expected
        r_expected = (((lam * sixth + lam * third) + lam * third) + lam * sixth) + r_expected
    e, r = euler_vjp(traj, k, dt, ct), rk4_vjp(traj, omega, k, dt, ct)
    assert e[0][0] == lam and r[0][0] == lam
    assert e[1][0] == e_expected and r[1][0] == r_expected


def test_nonfinite_trajectory_propagates_without_error(rng):
    theta, omega, k = network(rng, 3)
    traj = rk4(theta, omega, k, 0.1, 3)
    traj[0, 1] = np.inf
    ct = rng.normal(size=3)
    assert np.isnan(euler_vjp(traj, k, 0.1, ct)[0]).any()
    assert np.isnan(rk4_vjp(traj, omega, k, 0.1, ct)[2]).any()


# -------------------------------------------------------------------- checks

GOOD = dict(theta0=np.array([0.1, 0.2, 0.3]), omega=np.array([1.0, 2.0, 3.0]),
            coupling=np.ones((3, 3)), dt=0.1, n_steps=2)

FORWARD_ERRORS = [
    (dict(theta0=np.arange(6.0)[::2], omega=np.array([np.nan] * 3)),
     "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=misaligned([0.1, 0.2, 0.3])), "theta0 must be a C-contiguous NumPy array"),
    (dict(theta0=np.array([0.0, np.inf, 0.0]), omega=np.arange(6.0)[::2]),
     "theta0 must contain only finite values"),
    (dict(omega=np.arange(6.0)[::2], coupling=np.ones((2, 2))),
     "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([1.0, np.nan, 1.0, 1.0])), "omega must contain only finite values"),
    (dict(omega=np.ones(4), coupling=np.ones((3, 2))), "omega must have shape (3,), got (4,)"),
    (dict(omega=np.ones(2)), "omega must have shape (3,), got (2,)"),
    (dict(coupling=np.ones((3, 2)), n_steps=-1), "coupling must have shape (3, 3), got [3, 2]"),
    (dict(coupling=np.ones((4, 4))), "coupling must have shape (3, 3), got [4, 4]"),
    (dict(n_steps=-1), "n_steps must be non-negative, got -1"),
    (dict(n_steps=-(2**63)), "n_steps must be non-negative, got -9223372036854775808"),
]


@pytest.mark.parametrize("integrator", [euler, rk4])
@pytest.mark.parametrize("change, message", FORWARD_ERRORS)
def test_forward_checks_in_order(integrator, change, message):
    with pytest.raises(ValueError) as info:
        integrator(**{**GOOD, **change})
    assert str(info.value) == message


@pytest.mark.parametrize("integrator", [euler, rk4])
@pytest.mark.parametrize("change, kind", [
    (dict(theta0=np.ones((3, 1))), TypeError),
    (dict(coupling=np.ones(9)), TypeError),
    (dict(omega=np.ones(3, dtype=np.float32)), TypeError),
    (dict(dt="0.1"), TypeError),
    (dict(n_steps=2.0), TypeError),
    (dict(n_steps=2**63), OverflowError),
])
def test_forward_conversion_errors_name_the_parameter(integrator, change, kind):
    (name,) = change
    with pytest.raises(kind) as info:
        integrator(**{**GOOD, **change})
    assert f"while processing '{name}'" in "".join(getattr(info.value, "__notes__", []))


TRAJ = np.zeros((3, 3))
VJP_GOOD = dict(trajectory=TRAJ, omega=np.ones(3), coupling=np.ones((3, 3)), dt=0.1,
                cotangent=np.ones(3))

EULER_VJP_ERRORS = [
    (dict(coupling=np.ones((3, 2)), cotangent=np.array([np.nan])),
     "coupling must have shape (3, 3), got [3, 2]"),
    (dict(trajectory=np.zeros((2, 4)), cotangent=np.ones(4)), "coupling must have shape (4, 4), got [3, 3]"),
    (dict(cotangent=np.arange(6.0)[::2]), "cotangent must be a C-contiguous NumPy array"),
    (dict(cotangent=np.array([np.nan, 1.0])), "cotangent must contain only finite values"),
    (dict(cotangent=np.ones(2)), "cotangent must have shape (3,), got (2,)"),
    (dict(trajectory=np.zeros((0, 3)), cotangent=np.ones(2)), "cotangent must have shape (3,), got (2,)"),
    (dict(trajectory=np.zeros((0, 3))), "trajectory must have at least one row, got shape [0, 3]"),
]


@pytest.mark.parametrize("change, message", EULER_VJP_ERRORS)
def test_euler_vjp_checks_in_order(change, message):
    args = {**VJP_GOOD, **change}
    del args["omega"]
    with pytest.raises(ValueError) as info:
        euler_vjp(**args)
    assert str(info.value) == message


RK4_VJP_ERRORS = [
    (dict(omega=np.arange(6.0)[::2], coupling=np.ones((1, 1))), "omega must be a C-contiguous NumPy array"),
    (dict(omega=np.array([np.inf]), coupling=np.ones((1, 1))), "omega must contain only finite values"),
    (dict(omega=np.ones(4), coupling=np.ones((1, 1))), "omega must have shape (3,), got (4,)"),
    (dict(coupling=np.ones((3, 2)), cotangent=np.arange(6.0)[::2]),
     "coupling must have shape (3, 3), got [3, 2]"),
    (dict(cotangent=misaligned([1.0, 2.0, 3.0])), "cotangent must be a C-contiguous NumPy array"),
    (dict(cotangent=np.array([1.0, np.nan, 1.0, 1.0])), "cotangent must contain only finite values"),
    (dict(cotangent=np.ones(4)), "cotangent must have shape (3,), got (4,)"),
    (dict(trajectory=np.zeros((0, 3)), omega=np.ones(2)), "omega must have shape (3,), got (2,)"),
    (dict(trajectory=np.zeros((0, 3))), "trajectory must have at least one row, got shape [0, 3]"),
    (dict(trajectory=np.zeros((0, 0)), omega=np.zeros(0), coupling=np.zeros((0, 0)),
          cotangent=np.zeros(0)), "trajectory must have at least one row, got shape [0, 0]"),
]


@pytest.mark.parametrize("change, message", RK4_VJP_ERRORS)
def test_rk4_vjp_checks_in_order(change, message):
    with pytest.raises(ValueError) as info:
        rk4_vjp(**{**VJP_GOOD, **change})
    assert str(info.value) == message


# ------------------------------------------- rounding of the adjoint recursions

@pytest.mark.parametrize("scheme", ["euler", "rk4"])
@pytest.mark.parametrize("n, dt, n_steps", [(2, 0.815, 4), (4, -0.317, 6), (5, 0.9, 3)])
def test_adjoint_rounding_matches_a_plain_loop(rng, scheme, n, dt, n_steps):
    theta, omega, k = network(rng, n)
    traj = rk4(theta, omega, k, dt, n_steps)
    ct = rng.normal(size=n)
    if scheme == "euler":
        got = euler_vjp(traj, k, dt, ct)
        want = direct_euler_vjp(traj.tolist(), k.tolist(), dt, ct.tolist())
    else:
        got = rk4_vjp(traj, omega, k, dt, ct)
        want = direct_rk4_vjp(traj.tolist(), omega.tolist(), k.tolist(), dt, ct.tolist())
    for a, b in zip(got, want):
        np.testing.assert_array_equal(a, np.array(b))
