"""A short tour of orvane_quantum_engine: call the built functions and print
what they return."""

import numpy as np

import orvane_quantum_engine as oqe


def show(label, value):
    print(f"{label}:\n{value}\n" if isinstance(value, np.ndarray) else f"{label}: {value}")


def main():
    print(f"orvane_quantum_engine offers {len(oqe.__all__)} functions\n")
    rng = np.random.default_rng(7)
    theta = rng.normal(0.0, 0.6, size=5)
    show("phases", theta)
    show("order parameter R", oqe.order_parameter(theta))
    show("mean phase psi", oqe.mean_phase(theta))
    show("dR/dtheta", oqe.order_parameter_gradient(theta))
    show("dpsi/dtheta (sums to one)", oqe.mean_phase_gradient(theta))
    show("Hessian of R (rows sum to zero)", oqe.order_parameter_hessian(theta).round(4))
    try:
        oqe.order_parameter(np.array([0.0, np.nan]))
    except ValueError as err:
        print(f"refused: {err}")


if __name__ == "__main__":
    main()
