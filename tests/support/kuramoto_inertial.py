"""Inputs and a high-accuracy reference for the inertial Kuramoto model
m θ̈ + γ θ̇ = ω + F(θ), shared by the RK4 and velocity-Verlet tests."""

import numpy as np
from scipy.integrate import solve_ivp


def network(rng, n):
    theta = rng.uniform(-np.pi, np.pi, n)
    vel = rng.normal(0.0, 0.5, n)
    omega = rng.normal(0.0, 1.0, n)
    k = rng.normal(0.5, 0.4, (n, n))
    return theta, vel, omega, k


def second_order_flow(omega, k, mass, damping):
    n = len(omega)

    def flow(_, s):
        th, v = s[:n], s[n:]
        f = (k * np.sin(th[None, :] - th[:, None])).sum(axis=1)
        return np.concatenate([v, (omega + f - damping * v) / mass])

    return flow


def final_error(integrator, theta, vel, omega, k, mass, damping, t_end, n_steps):
    """Largest deviation of the integrator's final (θ, v) after n_steps
    fixed steps from a DOP853 solution at tolerance 1e-13."""
    ref = solve_ivp(second_order_flow(omega, k, mass, damping), (0.0, t_end),
                    np.concatenate([theta, vel]), method="DOP853", rtol=1e-13, atol=1e-13)
    _, ph, v = integrator(theta, vel, omega, k, mass, damping, t_end / n_steps, n_steps)
    return np.abs(np.concatenate([ph[-1], v[-1]]) - ref.y[:, -1]).max()
