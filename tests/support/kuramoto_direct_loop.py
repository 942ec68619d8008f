"""The Kuramoto integrators and adjoints as the direct N² loop computes them:
one C-library sine or cosine per ordered pair of phases, every sum in its
fixed order from +0.0, in plain Python floats (no contraction). The module's
results must equal these bit for bit."""

import math


def sin(x):
    # The C library's sine; Python refuses ±inf where C returns NaN.
    return math.sin(x) if not math.isinf(x) else math.nan


def cos(x):
    return math.cos(x) if not math.isinf(x) else math.nan


def direct_force(th, k):
    n = len(th)
    out = []
    for i in range(n):
        acc = 0.0
        for j in range(n):
            acc += sin(th[j] - th[i]) * k[i][j]
        out.append(acc)
    return out


def direct_transpose_product(th, k, v, out):
    n = len(th)
    for i in range(n):
        s = 0.0
        for j in range(n):
            if j != i:
                c = cos(th[j] - th[i]) * k[i][j]
                out[j] = v[i] * c + out[j]
                s = s + c
        out[i] = out[i] - v[i] * s


def direct_coupling_gradient(th, w, grad):
    n = len(th)
    for i in range(n):
        for j in range(n):
            grad[i][j] = sin(th[j] - th[i]) * w[i] + grad[i][j]


def direct_euler(th, omega, k, dt, n_steps):
    rows = [list(th)]
    for _ in range(n_steps):
        cur = rows[-1]
        f = direct_force(cur, k)
        rows.append([cur[i] + (f[i] + omega[i]) * dt for i in range(len(cur))])
    return rows


def rk4_stages(th, omega, k, dt):
    n = len(th)
    half = 0.5 * dt
    k1 = [omega[i] + f for i, f in enumerate(direct_force(th, k))]
    x2 = [k1[i] * half + th[i] for i in range(n)]
    k2 = [omega[i] + f for i, f in enumerate(direct_force(x2, k))]
    x3 = [k2[i] * half + th[i] for i in range(n)]
    k3 = [omega[i] + f for i, f in enumerate(direct_force(x3, k))]
    x4 = [k3[i] * dt + th[i] for i in range(n)]
    return k1, k2, k3, x2, x3, x4


def direct_rk4(th, omega, k, dt, n_steps):
    sixth = dt / 6.0
    rows = [list(th)]
    for _ in range(n_steps):
        cur = rows[-1]
        k1, k2, k3, _, _, x4 = rk4_stages(cur, omega, k, dt)
        k4 = [omega[i] + f for i, f in enumerate(direct_force(x4, k))]
        rows.append([cur[i] + ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * sixth
                     for i in range(len(cur))])
    return rows


def direct_euler_vjp(traj, k, dt, ct):
    n = len(ct)
    lam, g_omega, g_k = list(ct), [0.0] * n, [[0.0] * n for _ in range(n)]
    for s in range(len(traj) - 1, 0, -1):
        th = traj[s - 1]
        g_omega = [lam[i] * dt + g_omega[i] for i in range(n)]
        direct_coupling_gradient(th, [x * dt for x in lam], g_k)
        nxt = list(lam)
        for i in range(n):
            acc = 0.0
            for j in range(n):
                if j != i:
                    c = cos(th[j] - th[i]) * k[i][j]
                    nxt[j] = (dt * c) * lam[i] + nxt[j]
                    acc = acc + c
            nxt[i] = nxt[i] - lam[i] * (acc * dt)
        lam = nxt
    return lam, g_omega, g_k


def direct_rk4_vjp(traj, omega, k, dt, ct):
    n = len(ct)
    half, sixth, third = 0.5 * dt, dt / 6.0, dt / 3.0
    lam, g_omega, g_k = list(ct), [0.0] * n, [[0.0] * n for _ in range(n)]
    for s in range(len(traj) - 1, 0, -1):
        th = traj[s - 1]
        _, _, _, x2, x3, x4 = rk4_stages(th, omega, k, dt)
        a1 = [x * sixth for x in lam]
        a2 = [x * third for x in lam]
        a3 = [x * third for x in lam]
        a4 = [x * sixth for x in lam]
        nxt = list(lam)
        for x, a, prev, h in ((x4, a4, a3, dt), (x3, a3, a2, half), (x2, a2, a1, half),
                              (th, a1, None, 0.0)):
            u = [0.0] * n
            direct_transpose_product(x, k, a, u)
            nxt = [u[i] + nxt[i] for i in range(n)]
            if prev is not None:
                prev[:] = [u[i] * h + prev[i] for i in range(n)]
        g_omega = [(((a1[i] + a2[i]) + a3[i]) + a4[i]) + g_omega[i] for i in range(n)]
        for x, a in ((th, a1), (x2, a2), (x3, a3), (x4, a4)):
            direct_coupling_gradient(x, a, g_k)
        lam = nxt
    return lam, g_omega, g_k
