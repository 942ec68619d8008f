"""Order parameter and mean phase (with derivatives) against the NumPy code a
user would write, plus the bare call overhead of the binding frame.

Run: .venv/bin/python bench/bench_kuramoto_observables.py
Prints, per function and size, both times and the ratio numpy / ours
(> 1 means we are faster)."""

import math
import timeit

import numpy as np

import orvane_quantum_engine as oqe


def np_order_parameter(t):
    return math.hypot(np.cos(t).sum(), np.sin(t).sum()) / t.size


def np_mean_phase(t):
    return math.atan2(np.sin(t).sum(), np.cos(t).sum())


def _means(t):
    c, s = np.cos(t), np.sin(t)
    return c, s, c.mean(), s.mean()


def np_order_parameter_gradient(t):
    c, s, cm, sm = _means(t)
    return (sm * c - cm * s) / (t.size * math.hypot(cm, sm))


def np_mean_phase_gradient(t):
    c, s, cm, sm = _means(t)
    return (cm * c + sm * s) / (t.size * (cm * cm + sm * sm))


def np_order_parameter_hessian(t):
    c, s, cm, sm = _means(t)
    r = math.hypot(cm, sm)
    a = (cm * c + sm * s) / r
    return np.outer(a, a) / (t.size**2 * r) - np.diag(a / t.size)


def np_mean_phase_hessian(t):
    c, s, cm, sm = _means(t)
    r = math.hypot(cm, sm)
    ck = (cm * c + sm * s) / r
    sk = (sm * c - cm * s) / r
    n = t.size
    return np.diag(sk / (n * r)) - (np.outer(sk, ck) + np.outer(ck, sk)) / (n * n * r * r)


CASES = [
    ("order_parameter", np_order_parameter, (16, 1024, 10**6)),
    ("mean_phase", np_mean_phase, (16, 1024, 10**6)),
    ("order_parameter_gradient", np_order_parameter_gradient, (16, 1024, 10**6)),
    ("mean_phase_gradient", np_mean_phase_gradient, (16, 1024, 10**6)),
    # An N x N result: 10^6 would need 8 TB, so the Hessians stop at 1024.
    ("order_parameter_hessian", np_order_parameter_hessian, (16, 1024)),
    ("mean_phase_hessian", np_mean_phase_hessian, (16, 1024)),
]


def best(fn, arg, budget=0.2):
    number = 1
    while True:
        t = timeit.timeit(lambda: fn(arg), number=number)
        if t > budget / 5 or number > 10**6:
            break
        number *= 4
    return min(timeit.repeat(lambda: fn(arg), number=number, repeat=5)) / number


def fmt(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.2f} ns"


def main():
    rng = np.random.default_rng(1)
    print(f"{'function':28s} {'N':>8s} {'ours':>12s} {'numpy':>12s} {'ratio':>8s}")
    for name, reference, sizes in CASES:
        ours = getattr(oqe, name)
        for n in sizes:
            theta = rng.normal(0.0, 1.0, size=n)
            np.testing.assert_allclose(ours(theta), reference(theta), rtol=1e-6, atol=1e-9)
            t_ours, t_np = best(ours, theta), best(reference, theta)
            print(f"{name:28s} {n:8d} {fmt(t_ours)} {fmt(t_np)} {t_np / t_ours:7.1f}x")

    one = np.zeros(1)
    loops = 2_000_000
    call = min(timeit.repeat(lambda: None, number=1, repeat=1))  # warm
    f, g = oqe.order_parameter, len
    call = min(timeit.repeat("f(one)", globals={"f": f, "one": one}, number=loops, repeat=5)) / loops
    noop = min(timeit.repeat("g(one)", globals={"g": g, "one": one}, number=loops, repeat=5)) / loops
    print(f"\ncall overhead: order_parameter(1 element) {call * 1e9:.1f} ns, "
          f"no-op builtin len() {noop * 1e9:.1f} ns, difference {(call - noop) * 1e9:.1f} ns")


if __name__ == "__main__":
    main()
