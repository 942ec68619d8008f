/* The Kuramoto integrators and adjoints as they were before the pair tables:
   one C-library sin or cos per ordered pair, straight from the phases.
   bench_kuramoto_pair_kernel.py compiles this with the module's floating-
   point flags and times it as the baseline; its results are the module's
   bit for bit. All arrays are C-contiguous float64, k is n x n row-major. */
#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* Writes out[i] = sum over all j of sin(th[j] - th[i]) * k[i][j], so row i of k weights the pull
   of every phase on phase i. The j == i term is kept and adds sin(0) * k[i][i]. This makes one sin
   call per ordered pair, n * n per evaluation. omega is left to the caller. */
static void force(const double *th, const double *k, size_t n, double *out) {
    for (size_t i = 0; i < n; ++i) {
        const double ti = th[i];
        double acc = 0.0;
        for (size_t j = 0; j < n; ++j) acc += sin(th[j] - ti) * k[i * n + j];
        out[i] = acc;
    }
}

/* traj must hold steps + 1 rows of n values. Row 0 is a copy of theta0, and row s + 1 is row s
   advanced by one explicit Euler step, theta + (force + omega) * dt. With steps = 0 only theta0 is
   copied. */
void direct_euler(const double *theta0, const double *omega, const double *k, size_t n,
                  double dt, size_t steps, double *traj) {
    /* The extra slot keeps the request nonzero when n is 0. */
    double *f = malloc((n + 1) * sizeof(double));
    memcpy(traj, theta0, n * sizeof(double));
    for (size_t s = 0; s < steps; ++s) {
        const double *cur = traj + s * n;
        double *out = traj + (s + 1) * n;
        force(cur, k, n, f);
        /* The force sum is finished before omega is added. pair_force starts from omega instead,
           so the two Euler loops can round differently. */
        for (size_t i = 0; i < n; ++i) out[i] = cur[i] + (f[i] + omega[i]) * dt;
    }
    free(f);
}

/* Computes one RK4 slope, kk = omega + force(x). When next is non-null it also writes next = th +
   h * kk, the point the following stage is evaluated at. force reads all of x before the loop
   writes next, so next may be the same buffer as x. */
static void stage(const double *x, const double *omega, const double *k, size_t n, double *kk,
                  double h, const double *th, double *next) {
    force(x, k, n, kk);
    for (size_t i = 0; i < n; ++i) {
        kk[i] = omega[i] + kk[i];
        if (next) next[i] = kk[i] * h + th[i];
    }
}

/* Runs classic four-stage Runge-Kutta over the same traj layout as direct_euler. */
void direct_rk4(const double *theta0, const double *omega, const double *k, size_t n,
                double dt, size_t steps, double *traj) {
    const double half = 0.5 * dt, sixth = dt / 6.0;
    /* Holds four slope rows and one scratch row x; the extra slot keeps the size nonzero for n =
       0. */
    double *buf = malloc((5 * n + 1) * sizeof(double));
    double *k1 = buf, *k2 = buf + n, *k3 = buf + 2 * n, *k4 = buf + 3 * n, *x = buf + 4 * n;
    memcpy(traj, theta0, n * sizeof(double));
    for (size_t s = 0; s < steps; ++s) {
        const double *cur = traj + s * n;
        double *out = traj + (s + 1) * n;
        /* x is reused for the three intermediate points cur + dt/2 * k1, cur + dt/2 * k2 and cur +
           dt * k3. The fourth stage passes NULL because no further point is needed. */
        stage(cur, omega, k, n, k1, half, cur, x);
        stage(x, omega, k, n, k2, half, cur, x);
        stage(x, omega, k, n, k3, dt, cur, x);
        stage(x, omega, k, n, k4, 0.0, cur, NULL);
        /* The weighted sum is grouped as ((2*k2 + k1) + 2*k3) + k4, with each doubling written as
           an addition. Regrouping changes the rounding. */
        for (size_t i = 0; i < n; ++i)
            out[i] = cur[i] + ((((k2[i] + k2[i]) + k1[i]) + (k3[i] + k3[i])) + k4[i]) * sixth;
    }
    free(buf);
}

/* Adds J(th)^T v into out, where J is the Jacobian of force. Off the diagonal, J[i][j] = k[i][j] *
   cos(th[j] - th[i]); J[i][i] is minus the sum of that row's off-diagonal entries. Row i sends
   v[i] * J[i][j] to out[j] and -v[i] * (row sum) to out[i]. out is accumulated, not cleared. */
static void transpose_product(const double *th, const double *k, size_t n, const double *v,
                              double *out) {
    for (size_t i = 0; i < n; ++i) {
        const double ti = th[i], vi = v[i];
        double s = 0.0;
        for (size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double c = cos(th[j] - ti) * k[i * n + j];
            out[j] = vi * c + out[j];
            s = s + c;
        }
        out[i] = out[i] - vi * s;
    }
}

/* Adds w[i] * sin(th[j] - th[i]) to every entry of grad, the diagonal included. That is w[i] times
   the derivative of force[i] with respect to k[i][j]. */
static void coupling_gradient(const double *th, const double *w, size_t n, double *grad) {
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            grad[i * n + j] = sin(th[j] - th[i]) * w[i] + grad[i * n + j];
}

/* lam holds the cotangent on entry and dL/dtheta0 on return; g_omega and g_k
   start zeroed. */
void direct_euler_vjp(const double *traj, size_t m, size_t n, const double *k, double dt,
                      double *lam, double *g_omega, double *g_k) {
    /* next collects the cotangent of the previous row. It must be separate from lam because every
       lam[i] is still read after entries of next have changed. */
    double *next = malloc((n + 1) * sizeof(double));
    /* Walks the steps backwards, reading row s - 1 of traj as the state each step started from.
       With size_t the loop stops once s reaches 0, and m = 0 touches nothing. */
    for (size_t s = m; s >= 1; --s) {
        const double *th = traj + (s - 1) * n;
        /* Copying lam supplies the identity part of d(theta + dt*(force + omega))/dtheta; the loop
           adds dt * J^T lam. */
        memcpy(next, lam, n * sizeof(double));
        for (size_t i = 0; i < n; ++i) {
            /* w is the cotangent of force[i] within this step. omega[i] enters the step as dt *
               omega[i], so its gradient also gains w. */
            const double ti = th[i], li = lam[i], w = li * dt;
            g_omega[i] = w + g_omega[i];
            double sum = 0.0;
            for (size_t j = 0; j < n; ++j) {
                const double d = th[j] - ti;
                /* This runs before the j == i skip, so the diagonal of g_k receives sin(0) * w as
                   well. */
                g_k[i * n + j] = sin(d) * w + g_k[i * n + j];
                if (j == i) continue;
                const double c = cos(d) * k[i * n + j];
                /* This is transpose_product's product fused in with dt applied. Here dt multiplies
                   c before li, and at the end it multiplies the row sum; these groupings fix the
                   rounding. */
                next[j] = (dt * c) * li + next[j];
                sum = sum + c;
            }
            next[i] = next[i] - li * (sum * dt);
        }
        memcpy(lam, next, n * sizeof(double));
    }
    free(next);
}

/* Reverse pass of direct_rk4. For each step from the last, it recomputes the three intermediate
   points from the stored row, then sends the step's cotangent back through the four stages in
   reverse. */
void direct_rk4_vjp(const double *traj, size_t m, size_t n, const double *omega,
                    const double *k, double dt, double *lam, double *g_omega, double *g_k) {
    const double half = 0.5 * dt, sixth = dt / 6.0, third = dt / 3.0;
    double *buf = malloc((10 * n + 1) * sizeof(double));
    double *kk = buf, *x2 = buf + n, *x3 = buf + 2 * n, *x4 = buf + 3 * n, *a1 = buf + 4 * n,
           *a2 = buf + 5 * n, *a3 = buf + 6 * n, *a4 = buf + 7 * n, *next = buf + 8 * n,
           *u = buf + 9 * n;
    /* Loop pass b handles slope k(4 - b). xs[b] is the point it was evaluated at and as[b] is its
       cotangent. prevs[b] is the slope whose multiple hs[b] built that point: x4 = th + dt*k3, x3
       = th + dt/2*k2, x2 = th + dt/2*k1, and k1 is taken at th itself, hence NULL. */
    const double *xs[4];
    double *as[4] = {a4, a3, a2, a1};
    double *prevs[4] = {a3, a2, a1, NULL};
    const double hs[4] = {dt, half, half, 0.0};
    for (size_t s = m; s >= 1; --s) {
        const double *th = traj + (s - 1) * n;
        /* The slopes in kk are discarded; only x2, x3 and x4 are kept. */
        stage(th, omega, k, n, kk, half, th, x2);
        stage(x2, omega, k, n, kk, half, th, x3);
        stage(x3, omega, k, n, kk, dt, th, x4);
        for (size_t i = 0; i < n; ++i) {
            /* out depends on k1..k4 with weights dt/6, dt/3, dt/3 and dt/6, so each a starts as
               lam times its weight. It becomes the full cotangent of its slope once later stages
               have added into it. */
            a1[i] = lam[i] * sixth;
            a2[i] = lam[i] * third;
            a3[i] = lam[i] * third;
            a4[i] = lam[i] * sixth;
        }
        memcpy(next, lam, n * sizeof(double));
        xs[0] = x4; xs[1] = x3; xs[2] = x2; xs[3] = th;
        /* The reverse order is required: a3, a2 and a1 reach their final values only after the
           later stages have added hs * J^T a into them. Every point is th plus a multiple of a
           slope, so each J^T a also goes straight to next. */
        for (int b = 0; b < 4; ++b) {
            /* transpose_product accumulates, so u is cleared before each stage. */
            memset(u, 0, n * sizeof(double));
            transpose_product(xs[b], k, n, as[b], u);
            for (size_t i = 0; i < n; ++i) {
                next[i] = u[i] + next[i];
                if (prevs[b]) prevs[b][i] = u[i] * hs[b] + prevs[b][i];
            }
        }
        /* Each slope is omega + force, so omega's gradient is the sum of the four stage
           cotangents. */
        for (size_t i = 0; i < n; ++i)
            g_omega[i] = (((a1[i] + a2[i]) + a3[i]) + a4[i]) + g_omega[i];
        /* Runs after the loop so that each stage uses its final cotangent, at the point where that
           slope was evaluated. */
        coupling_gradient(th, a1, n, g_k);
        coupling_gradient(x2, a2, n, g_k);
        coupling_gradient(x3, a3, n, g_k);
        coupling_gradient(x4, a4, n, g_k);
        memcpy(lam, next, n * sizeof(double));
    }
    free(buf);
}

/* The compiled-loop peer: the same schemes written the way a user with a
   compiler would, visiting each unordered pair once and scattering into
   both rows (so the sums run in another order than the module's). */

static void pair_force(const double *th, const double *k, size_t n, const double *omega,
                       double *out) {
    /* Starts from omega, then visits each unordered pair once. Since sin(th[i] - th[j]) = -s, one
       sin call serves both rows: k[i][j]*s goes to out[i] and -k[j][i]*s to out[j]. The diagonal
       is skipped. */
    for (size_t i = 0; i < n; ++i) out[i] = omega[i];
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const double s = sin(th[j] - th[i]);
            out[i] += k[i * n + j] * s;
            out[j] -= k[j * n + i] * s;
        }
}

/* Uses the same layout and step as direct_euler, with pair_force supplying force plus omega. */
void pair_loop_euler(const double *theta0, const double *omega, const double *k, size_t n,
                     double dt, size_t steps, double *traj) {
    double *f = malloc((n + 1) * sizeof(double));
    memcpy(traj, theta0, n * sizeof(double));
    for (size_t s = 0; s < steps; ++s) {
        const double *cur = traj + s * n;
        pair_force(cur, k, n, omega, f);
        for (size_t i = 0; i < n; ++i) traj[(s + 1) * n + i] = cur[i] + dt * f[i];
    }
    free(f);
}

/* This is textbook RK4 written out, using dt/6 * (k1 + 2k2 + 2k3 + k4). Its grouping differs from
   direct_rk4's. */
void pair_loop_rk4(const double *theta0, const double *omega, const double *k, size_t n,
                   double dt, size_t steps, double *traj) {
    double *buf = malloc((5 * n + 1) * sizeof(double));
    double *k1 = buf, *k2 = buf + n, *k3 = buf + 2 * n, *k4 = buf + 3 * n, *x = buf + 4 * n;
    memcpy(traj, theta0, n * sizeof(double));
    for (size_t s = 0; s < steps; ++s) {
        const double *th = traj + s * n;
        pair_force(th, k, n, omega, k1);
        for (size_t i = 0; i < n; ++i) x[i] = th[i] + 0.5 * dt * k1[i];
        pair_force(x, k, n, omega, k2);
        for (size_t i = 0; i < n; ++i) x[i] = th[i] + 0.5 * dt * k2[i];
        pair_force(x, k, n, omega, k3);
        for (size_t i = 0; i < n; ++i) x[i] = th[i] + dt * k3[i];
        pair_force(x, k, n, omega, k4);
        for (size_t i = 0; i < n; ++i)
            traj[(s + 1) * n + i] = th[i] + dt / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    }
    free(buf);
}

/* u = J(x)^T a and g_k += a_i sin(x_j - x_i), one sin/cos pair per unordered pair. */
static void pair_jt_product(const double *x, const double *k, size_t n, const double *a,
                            double *u, double *g_k) {
    /* Unlike transpose_product, u is overwritten rather than accumulated. */
    memset(u, 0, n * sizeof(double));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            /* cos is even, so c serves both J[i][j] = k[i][j]*c and J[j][i] = k[j][i]*c. The
               diagonal entries hold the negated off-diagonal terms, so each of cij and cji is
               added to one entry of u and subtracted from the other. */
            const double d = x[j] - x[i], s = sin(d), c = cos(d);
            const double cij = k[i * n + j] * c, cji = k[j * n + i] * c;
            u[j] += a[i] * cij;
            u[i] -= a[i] * cij;
            u[i] += a[j] * cji;
            u[j] -= a[j] * cji;
            /* sin(x[i] - x[j]) = -s, hence the subtraction for g_k[j][i]. The diagonal of g_k is
               left untouched. */
            g_k[i * n + j] += a[i] * s;
            g_k[j * n + i] -= a[j] * s;
        }
}

/* Performs the same reverse pass as direct_rk4_vjp. pair_jt_product adds to g_k as it goes, so
   each cotangent must be final when its product is taken. The order x4, x3, x2, th ensures that. */
void pair_loop_rk4_vjp(const double *traj, size_t m, size_t n, const double *omega,
                       const double *k, double dt, double *lam, double *g_omega, double *g_k) {
    double *buf = malloc((10 * n + 1) * sizeof(double));
    double *f = buf, *x2 = buf + n, *x3 = buf + 2 * n, *x4 = buf + 3 * n, *a1 = buf + 4 * n,
           *a2 = buf + 5 * n, *a3 = buf + 6 * n, *a4 = buf + 7 * n, *next = buf + 8 * n,
           *u = buf + 9 * n;
    for (size_t s = m; s >= 1; --s) {
        const double *th = traj + (s - 1) * n;
        /* Recomputes x2, x3 and x4 from the stored row, reusing f for every slope. */
        pair_force(th, k, n, omega, f);
        for (size_t i = 0; i < n; ++i) x2[i] = th[i] + 0.5 * dt * f[i];
        pair_force(x2, k, n, omega, f);
        for (size_t i = 0; i < n; ++i) x3[i] = th[i] + 0.5 * dt * f[i];
        pair_force(x3, k, n, omega, f);
        for (size_t i = 0; i < n; ++i) {
            x4[i] = th[i] + dt * f[i];
            a1[i] = a4[i] = dt / 6.0 * lam[i];
            a2[i] = a3[i] = dt / 3.0 * lam[i];
            next[i] = lam[i];
        }
        pair_jt_product(x4, k, n, a4, u, g_k);
        /* Because x4 = th + dt*k3, J^T a4 reaches th directly and reaches k3 scaled by dt. */
        for (size_t i = 0; i < n; ++i) { next[i] += u[i]; a3[i] += dt * u[i]; }
        pair_jt_product(x3, k, n, a3, u, g_k);
        for (size_t i = 0; i < n; ++i) { next[i] += u[i]; a2[i] += 0.5 * dt * u[i]; }
        pair_jt_product(x2, k, n, a2, u, g_k);
        for (size_t i = 0; i < n; ++i) { next[i] += u[i]; a1[i] += 0.5 * dt * u[i]; }
        pair_jt_product(th, k, n, a1, u, g_k);
        for (size_t i = 0; i < n; ++i) {
            next[i] += u[i];
            g_omega[i] += a1[i] + a2[i] + a3[i] + a4[i];
            lam[i] = next[i];
        }
    }
    free(buf);
}
