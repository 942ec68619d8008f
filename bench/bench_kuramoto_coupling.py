"""Daido observables, the K_nm builder, networked and Sakaguchi forces, the
interaction energy, mean-field forces and local observables against the
NumPy broadcasting code a user would write, at N = 16, 256 and 2048.

For the O(N²) kernels the last columns compare our time with the libm floor:
the bare cost of the scalar sin/cos calls the kernel makes (each unordered
pair once where the pair symmetry allows, every ordered pair otherwise),
measured with np.sin/np.cos on phase differences of the same state. NumPy's
float64 sin/cos are checked to be the C library's before that figure is
trusted.

    PYTHONPATH=build/dev python bench/bench_kuramoto_coupling.py [--quick]
"""

import math
import sys
import timeit

import numpy as np

import orvane_quantum_engine as oqe

SIZES = (16, 256, 2048)


def best(fn, repeat, budget=0.05):
    number = 1
    while True:
        t = timeit.timeit(fn, number=number)
        if t >= budget or number >= 1 << 16:
            break
        number *= 4
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


# ------------------------------------------------------------ NumPy versions

def diff(t):
    return t[None, :] - t[:, None]  # [j, l] = θ_l − θ_j


def np_daido_r(t, m):
    return abs(np.exp(1j * m * t).sum()) / t.size


def np_daido_psi(t, m):
    return math.atan2(np.sin(m * t).sum(), np.cos(m * t).sum())


def _dmeans(t, m):
    c, s = np.cos(m * t), np.sin(m * t)
    return c, s, c.mean(), s.mean()


def np_daido_r_grad(t, m):
    c, s, cm, sm = _dmeans(t, m)
    return m * (sm * c - cm * s) / (t.size * math.hypot(cm, sm))


def np_daido_psi_grad(t, m):
    c, s, cm, sm = _dmeans(t, m)
    return m * (cm * c + sm * s) / (t.size * (cm * cm + sm * sm))


def np_daido_r_hess(t, m):
    c, s, cm, sm = _dmeans(t, m)
    r = math.hypot(cm, sm)
    a = (cm * c + sm * s) / r
    return m * m * (np.outer(a, a) / (t.size**2 * r) - np.diag(a / t.size))


def np_daido_psi_hess(t, m):
    c, s, cm, sm = _dmeans(t, m)
    r = math.hypot(cm, sm)
    ck, sk = (cm * c + sm * s) / r, (sm * c - cm * s) / r
    n = t.size
    return m * m * (np.diag(sk / (n * r)) - (np.outer(sk, ck) + np.outer(ck, sk)) / (n * n * r * r))


def np_build_knm(n, k_base, alpha):
    idx = np.arange(n, dtype=np.float64)
    k = k_base * np.exp(-alpha * np.abs(idx[:, None] - idx[None, :]))
    for (i, j), v in {(0, 1): 0.302, (1, 2): 0.201, (2, 3): 0.252, (3, 4): 0.154}.items():
        if j < n:
            k[i, j] = k[j, i] = v
    for (i, j), v in {(4, 6): 0.15, (0, 15): 0.05}.items():
        if j < n:
            k[i, j] = k[j, i] = max(k[i, j], v)
    return k


def with_zero_row_sums(jac):
    np.fill_diagonal(jac, 0.0)
    np.fill_diagonal(jac, -jac.sum(axis=1))
    return jac


def np_net_force(t, k):
    return (k * np.sin(diff(t))).sum(axis=1)


def np_net_jac(t, k):
    return with_zero_row_sums(k * np.cos(diff(t)))


def np_sak_force(t, k, a):
    terms = k * np.sin(diff(t) - a)
    np.fill_diagonal(terms, 0.0)
    return terms.sum(axis=1)


def np_sak_jac(t, k, a):
    return with_zero_row_sums(k * np.cos(diff(t) - a))


def np_energy(t, k):
    return -0.5 * (k * np.cos(diff(t))).sum()


def np_energy_grad(t, k):
    return 0.5 * ((k + k.T) * np.sin(-diff(t))).sum(axis=1)


def np_energy_hess(t, k):
    return with_zero_row_sums(-0.5 * (k + k.T) * np.cos(diff(t)))


def np_mf_force(t, kc):
    c, s = np.cos(t), np.sin(t)
    return kc * (s.mean() * c - c.mean() * s)


def np_mf_jac(t, kc):
    c, s = np.cos(t), np.sin(t)
    return kc / t.size * np.cos(-diff(t)) - np.diag(kc * (c.mean() * c + s.mean() * s))


def np_sak_mf_force(t, kc, a):
    z = np.exp(1j * t).mean()
    return kc * abs(z) * np.sin(np.angle(z) - t - a)


def np_sak_mf_jac(t, kc, a):
    cm, sm = np.cos(t).mean(), np.sin(t).mean()
    return kc / t.size * np.cos(-diff(t) + a) - np.diag(kc * (cm * np.cos(t + a) + sm * np.sin(t + a)))


def np_daido_mf_force(t, kc, m):
    c, s = np.cos(m * t), np.sin(m * t)
    return kc * (s.mean() * c - c.mean() * s)


def np_daido_mf_jac(t, kc, m):
    c, s = np.cos(m * t), np.sin(m * t)
    return kc * m * (np.cos(m * -diff(t)) / t.size - np.diag(c.mean() * c + s.mean() * s))


def np_tri_force(t, kc):
    cm, sm = np.cos(t).mean(), np.sin(t).mean()
    return kc * (2 * cm * sm * np.cos(2 * t) - (cm * cm - sm * sm) * np.sin(2 * t))


def np_tri_jac(t, kc):
    cm, sm = np.cos(t).mean(), np.sin(t).mean()
    x = 2 * t[:, None] - t[None, :]
    jac = 2 * kc / t.size * (cm * np.cos(x) + sm * np.sin(x))
    p, q = cm * cm - sm * sm, 2 * cm * sm
    return jac - np.diag(2 * kc * (p * np.cos(2 * t) + q * np.sin(2 * t)))


def np_local_r(t, a):
    return np.abs(a @ np.exp(1j * t)) / a.sum(axis=1)


def np_local_psi(t, a):
    return np.angle(a @ np.exp(1j * t))


def np_local_r_jac(t, a):
    z = a @ np.exp(1j * t)
    psi = np.angle(z)
    return a / a.sum(axis=1)[:, None] * np.sin(psi[:, None] - t[None, :])


def np_local_psi_jac(t, a):
    z = a @ np.exp(1j * t)
    return a * np.cos(np.angle(z)[:, None] - t[None, :]) / np.abs(z)[:, None]


# ------------------------------------------------------------ libm floor

def libm_is_numpy():
    x = np.random.default_rng(7).uniform(-20.0, 20.0, 20000)
    return (np.sin(x).tolist() == [math.sin(v) for v in x.tolist()]
            and np.cos(x).tolist() == [math.cos(v) for v in x.tolist()])


def per_call(fn, theta, repeat):
    """Seconds per libm call of fn on the state's phase differences."""
    d = diff(theta).ravel()
    d = d[: 1 << 20] if d.size > 1 << 20 else np.tile(d, max(1, (1 << 16) // d.size))
    out = np.empty_like(d)
    return best(lambda: fn(d, out=out), repeat) / d.size


# ------------------------------------------------------------ cases

def cases(n, rng):
    theta = rng.uniform(-np.pi, np.pi, n)
    clustered = rng.normal(0.0, 0.3, n) + np.pi * (np.arange(n) % 2)
    k = rng.normal(0.0, 1.0, (n, n)) / n
    adj = (rng.uniform(size=(n, n)) < 0.3).astype(np.float64)
    np.fill_diagonal(adj, 1.0)  # no zero-degree node: the NumPy versions would divide by 0
    pairs, ordered = n * (n - 1) / 2, n * (n - 1)
    # name, ours, numpy, (sin calls, cos calls) of the O(N²) part or None
    yield "daido_order_parameter", lambda: oqe.daido_order_parameter(clustered, 2), \
        lambda: np_daido_r(clustered, 2), None
    yield "daido_order_parameter_gradient", lambda: oqe.daido_order_parameter_gradient(clustered, 2), \
        lambda: np_daido_r_grad(clustered, 2), None
    yield "daido_order_parameter_hessian", lambda: oqe.daido_order_parameter_hessian(clustered, 2), \
        lambda: np_daido_r_hess(clustered, 2), None
    yield "daido_mode_phase", lambda: oqe.daido_mode_phase(clustered, 2), \
        lambda: np_daido_psi(clustered, 2), None
    yield "daido_mode_phase_gradient", lambda: oqe.daido_mode_phase_gradient(clustered, 2), \
        lambda: np_daido_psi_grad(clustered, 2), None
    yield "daido_mode_phase_hessian", lambda: oqe.daido_mode_phase_hessian(clustered, 2), \
        lambda: np_daido_psi_hess(clustered, 2), None
    yield "build_knm", lambda: oqe.build_knm(n, 1.0, 0.3), lambda: np_build_knm(n, 1.0, 0.3), None
    yield "networked_kuramoto_force", lambda: oqe.networked_kuramoto_force(theta, k), \
        lambda: np_net_force(theta, k), (pairs, 0)
    yield "networked_kuramoto_jacobian", lambda: oqe.networked_kuramoto_jacobian(theta, k), \
        lambda: np_net_jac(theta, k), (0, pairs)
    yield "sakaguchi_force", lambda: oqe.sakaguchi_force(theta, k, 0.3), \
        lambda: np_sak_force(theta, k, 0.3), (ordered, 0)
    yield "sakaguchi_jacobian", lambda: oqe.sakaguchi_jacobian(theta, k, 0.3), \
        lambda: np_sak_jac(theta, k, 0.3), (0, ordered)
    yield "kuramoto_interaction_energy", lambda: oqe.kuramoto_interaction_energy(theta, k), \
        lambda: np_energy(theta, k), (0, pairs)
    yield "kuramoto_interaction_energy_gradient", \
        lambda: oqe.kuramoto_interaction_energy_gradient(theta, k), \
        lambda: np_energy_grad(theta, k), (pairs, 0)
    yield "kuramoto_interaction_energy_hessian", \
        lambda: oqe.kuramoto_interaction_energy_hessian(theta, k), \
        lambda: np_energy_hess(theta, k), (0, pairs)
    yield "mean_field_force", lambda: oqe.mean_field_force(theta, 1.5), \
        lambda: np_mf_force(theta, 1.5), None
    yield "mean_field_jacobian", lambda: oqe.mean_field_jacobian(theta, 1.5), \
        lambda: np_mf_jac(theta, 1.5), (0, pairs)
    yield "sakaguchi_mean_field_force", lambda: oqe.sakaguchi_mean_field_force(theta, 1.5, 0.3), \
        lambda: np_sak_mf_force(theta, 1.5, 0.3), None
    yield "sakaguchi_mean_field_jacobian", \
        lambda: oqe.sakaguchi_mean_field_jacobian(theta, 1.5, 0.3), \
        lambda: np_sak_mf_jac(theta, 1.5, 0.3), (0, n * n)
    yield "daido_mean_field_force", lambda: oqe.daido_mean_field_force(theta, 1.5, 2), \
        lambda: np_daido_mf_force(theta, 1.5, 2), None
    yield "daido_mean_field_jacobian", lambda: oqe.daido_mean_field_jacobian(theta, 1.5, 2), \
        lambda: np_daido_mf_jac(theta, 1.5, 2), (0, pairs)
    yield "triadic_mean_field_force", lambda: oqe.triadic_mean_field_force(theta, 1.5), \
        lambda: np_tri_force(theta, 1.5), None
    # One joint sine-cosine per entry, counted as one sine and one cosine.
    yield "triadic_mean_field_jacobian", lambda: oqe.triadic_mean_field_jacobian(theta, 1.5), \
        lambda: np_tri_jac(theta, 1.5), (n * n, n * n)
    yield "local_order_parameter", lambda: oqe.local_order_parameter(theta, adj), \
        lambda: np_local_r(theta, adj), None
    yield "local_order_parameter_jacobian", lambda: oqe.local_order_parameter_jacobian(theta, adj), \
        lambda: np_local_r_jac(theta, adj), None
    yield "local_mean_phase", lambda: oqe.local_mean_phase(theta, adj), \
        lambda: np_local_psi(theta, adj), None
    yield "local_mean_phase_jacobian", lambda: oqe.local_mean_phase_jacobian(theta, adj), \
        lambda: np_local_psi_jac(theta, adj), None


def main():
    quick = "--quick" in sys.argv
    repeat = 3 if quick else 5
    if not libm_is_numpy():
        print("warning: NumPy's float64 sin/cos are not the C library's; the floor is approximate")
    print("ratio = numpy_time / our_time; x floor = our_time / (libm sin/cos time of our calls)")
    print(f"{'function':<38}{'N':>6}{'ours [us]':>12}{'numpy [us]':>12}{'ratio':>8}"
          f"{'floor [us]':>12}{'x floor':>9}")
    rng = np.random.default_rng(2026)
    for n in SIZES:
        theta_for_floor = rng.uniform(-np.pi, np.pi, min(n, 1024))
        t_sin = per_call(np.sin, theta_for_floor, repeat)
        t_cos = per_call(np.cos, theta_for_floor, repeat)
        with np.errstate(all="ignore"):
            for name, ours, theirs, calls in cases(n, rng):
                np.testing.assert_allclose(ours(), theirs(), rtol=1e-7, atol=1e-9)
                t_ours, t_np = best(ours, repeat), best(theirs, repeat)
                line = (f"{name:<38}{n:>6}{t_ours * 1e6:>12.1f}{t_np * 1e6:>12.1f}"
                        f"{t_np / t_ours:>8.2f}")
                if calls is not None:
                    floor = calls[0] * t_sin + calls[1] * t_cos
                    line += f"{floor * 1e6:>12.1f}{t_ours / floor:>9.2f}"
                print(line, flush=True)


if __name__ == "__main__":
    main()
