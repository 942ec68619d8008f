"""Sized differentiation rules against the NumPy code a user would write.

For every kernel, mode and size, both sides get the same flat `values`
(and tangent or cotangent) arrays; the NumPy side slices and reshapes them
as part of its expression. Prints min-of-N timings and the ratio
numpy_time / our_time (above 1 means we are faster).

    PYTHONPATH=build/dev .venv/bin/python bench/bench_compiler_ad.py [--quick]
"""

import argparse
import sys
import timeit

import numpy as np

import orvane_quantum_engine as oqe


def _blocks(v, n):
    nn = n * n
    return v[:nn].reshape(n, n), v[nn:]


def _matrices(v, n):
    nn = n * n
    return v[:nn].reshape(n, n), v[nn:].reshape(n, n)


# kernel: (L(n), M(n), sizes, {mode: numpy expression over (n, v, d)})
KERNELS = {
    "vector_dot": (
        lambda n: 2 * n, lambda n: 1, (2, 16, 256, 1024),
        {
            "value": lambda n, v, d: v[:n] @ v[n:],
            "jvp": lambda n, v, d: v[:n] @ d[n:] + d[:n] @ v[n:],
            "vjp": lambda n, v, d: np.concatenate((v[n:], v[:n])) * d[0],
            "gradient": lambda n, v, d: np.concatenate((v[n:], v[:n])),
        },
    ),
    "vector_squared_norm": (
        lambda n: n, lambda n: 1, (2, 16, 256, 1024),
        {
            "value": lambda n, v, d: v @ v,
            "jvp": lambda n, v, d: 2.0 * (v @ d),
            "vjp": lambda n, v, d: 2.0 * v * d[0],
            "gradient": lambda n, v, d: 2.0 * v,
        },
    ),
    "matrix_trace": (
        lambda n: n * n, lambda n: 1, (2, 16, 256),
        {
            "value": lambda n, v, d: np.trace(v.reshape(n, n)),
            "jvp": lambda n, v, d: np.trace(d.reshape(n, n)),
            "vjp": lambda n, v, d: np.eye(n).ravel() * d[0],
            "gradient": lambda n, v, d: np.eye(n).ravel(),
        },
    ),
    "matrix_quadratic_form": (
        lambda n: n * n + n, lambda n: 1, (2, 16, 256),
        {
            "value": lambda n, v, d: (lambda a, x: x @ a @ x)(*_blocks(v, n)),
            "jvp": lambda n, v, d: (
                lambda a, x, da, dx: x @ da @ x + dx @ ((a + a.T) @ x)
            )(*_blocks(v, n), *_blocks(d, n)),
            "vjp": lambda n, v, d: (
                lambda a, x: np.concatenate((np.outer(x, x).ravel(), (a + a.T) @ x)) * d[0]
            )(*_blocks(v, n)),
            "gradient": lambda n, v, d: (
                lambda a, x: np.concatenate((np.outer(x, x).ravel(), (a + a.T) @ x))
            )(*_blocks(v, n)),
        },
    ),
    "matrix_frobenius_norm_squared": (
        lambda n: n * n, lambda n: 1, (2, 16, 256),
        {
            "value": lambda n, v, d: np.sum(v * v),
            "jvp": lambda n, v, d: 2.0 * np.sum(v * d),
            "vjp": lambda n, v, d: 2.0 * v * d[0],
            "gradient": lambda n, v, d: 2.0 * v,
        },
    ),
    "matrix_vector_product": (
        lambda n: n * n + n, lambda n: n, (2, 16, 256),
        {
            "value": lambda n, v, d: (lambda a, x: a @ x)(*_blocks(v, n)),
            "jvp": lambda n, v, d: (lambda a, x, da, dx: da @ x + a @ dx)(*_blocks(v, n), *_blocks(d, n)),
            "vjp": lambda n, v, d: (
                lambda a, x: np.concatenate((np.outer(d, x).ravel(), a.T @ d))
            )(*_blocks(v, n)),
            "sum_gradient": lambda n, v, d: (
                lambda a, x: np.concatenate((np.tile(x, n), a.sum(axis=0)))
            )(*_blocks(v, n)),
        },
    ),
    "matrix_matrix_product": (
        lambda n: 2 * n * n, lambda n: n * n, (2, 16, 256),
        {
            "value": lambda n, v, d: (lambda a, b: (a @ b).ravel())(*_matrices(v, n)),
            "jvp": lambda n, v, d: (
                lambda a, b, da, db: (da @ b + a @ db).ravel()
            )(*_matrices(v, n), *_matrices(d, n)),
            "vjp": lambda n, v, d: (
                lambda a, b, c: np.concatenate(((c @ b.T).ravel(), (a.T @ c).ravel()))
            )(*_matrices(v, n), d.reshape(n, n)),
            "sum_gradient": lambda n, v, d: (
                lambda a, b: np.concatenate(
                    (np.broadcast_to(b.sum(axis=1), (n, n)).ravel(), np.repeat(a.sum(axis=0), n))
                )
            )(*_matrices(v, n)),
        },
    ),
}


def best_time(fn, budget):
    """Min-of-N seconds per call, with the loop count sized to the budget."""
    timer = timeit.Timer(fn)
    number, elapsed = 1, 0.0
    while True:
        elapsed = timer.timeit(number)
        if elapsed > budget / 20 or number >= 1 << 22:
            break
        number *= 4
    repeats = 7
    return min(timer.repeat(repeat=repeats, number=number)) / number


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter timing budget")
    parser.add_argument("--kernel", choices=sorted(KERNELS), help="one kernel only")
    args = parser.parse_args(argv)
    budget = 0.05 if args.quick else 0.2
    rng = np.random.default_rng(7)

    print(f"{'function':<40} {'n':>5} {'numpy us':>10} {'ours us':>10} {'ratio':>7}")
    for stem, (length, out_len, sizes, modes) in KERNELS.items():
        if args.kernel and stem != args.kernel:
            continue
        for n in sizes:
            values = rng.standard_normal(length(n))
            tangent = rng.standard_normal(length(n))
            cotangent = rng.standard_normal(out_len(n))
            for mode, expr in modes.items():
                ours = getattr(oqe, f"{stem}_{mode}")
                if mode == "jvp":
                    direction = tangent
                    call = lambda: ours(n, values, direction)  # noqa: E731
                elif mode == "vjp":
                    direction = cotangent
                    call = lambda: ours(n, values, direction)  # noqa: E731
                else:
                    direction = cotangent
                    call = lambda: ours(n, values)  # noqa: E731
                reference = lambda: expr(n, values, direction)  # noqa: E731
                expected = np.atleast_1d(np.asarray(reference(), dtype=np.float64)).ravel()
                got = call()
                scale = max(1.0, float(np.abs(expected).max()))
                if not np.allclose(got, expected, rtol=1e-9, atol=1e-9 * scale * n):
                    raise SystemExit(f"{stem}_{mode} n={n}: results disagree")
                t_np = best_time(reference, budget)
                t_ours = best_time(call, budget)
                print(f"{stem + '_' + mode:<40} {n:>5} {t_np * 1e6:>10.3f} {t_ours * 1e6:>10.3f} "
                      f"{t_np / t_ours:>7.2f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
