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

    print("\n-- Kuramoto network: RK4 trajectory and its reverse-mode adjoint")
    n = 4
    coupling = np.full((n, n), 0.8)
    omega = np.linspace(-0.2, 0.2, n)
    traj = oqe.kuramoto_rk4_trajectory(theta[:n], omega, coupling, 0.05, 200)
    show("R after 200 steps", oqe.order_parameter(traj[-1]))
    loss_grad = oqe.order_parameter_gradient(traj[-1])
    grads = oqe.kuramoto_rk4_vjp(traj, omega, coupling, 0.05, loss_grad)
    show("dR_final/dtheta0", grads[0])

    print("\n-- Two-qubit XY model")
    k_flat = np.array([0.0, 1.0, 1.0, 0.0])
    h = oqe.build_xy_hamiltonian_dense(k_flat, np.array([0.3, -0.3]), 2).reshape(4, 4)
    show("dense Hamiltonian", h)
    show("its lowest eigenvalue", np.linalg.eigvalsh(h)[0])
    psi = np.array([1.0, 1.0j, 0.0, 0.0]) / np.sqrt(2.0)  # qubit 0 along +Y, qubit 1 in |0>
    show("<X_q>, <Y_q> of (|0> + i|1>)|0> / sqrt 2",
         oqe.all_xy_expectations(psi.real.copy(), psi.imag.copy(), 2))

    print("\n-- Differentiation rules")
    a = np.array([2.0, 1.0, 1.0, 3.0, 1.0, -1.0])
    show("x^T A x for A = [[2,1],[1,3]], x = [1,-1]", oqe.matrix_quadratic_form_value(2, a))
    show("its gradient in (A, x)", oqe.matrix_quadratic_form_gradient(2, a))

    print("\n-- Probabilistic error cancellation")
    show("quasi-probabilities at p = 0.02", oqe.pec_coefficients(0.02))
    value, overhead, _signs = oqe.pec_sample_parallel(0.02, 10, 100_000, 0.9, 7)
    show("mitigated <Z> and sampling overhead", (value, overhead))

    print("\n-- Program AD replay")
    doc = {
        "format": "program_ad_effect_ir.v1",
        "ssa_values": [], "alias_edges": [], "control_regions": [], "phi_nodes": [],
        "bytecode_offsets": [],
        "effects": [
            {"index": 0, "kind": "parameter", "target": "x", "inputs": [], "version": 0,
             "ordering": 0, "operation": "parameter"},
        ],
    }
    import json
    show("metadata summary", oqe.program_ad_effect_ir_metadata_summary(json.dumps(doc)))
    show("forward replay at x = 1.5",
         oqe.program_ad_effect_ir_interpret_forward(json.dumps(doc), [1.5]))

    print("\n-- Domain kernels")
    show("Q4.4 code words of [0.03125, 10.0, -10.0]", oqe.quantise_q_format([0.03125, 10.0, -10.0], 4, 8))
    show("ML-DSA NTT of X, first entries", oqe.ml_dsa_ntt([0, 1] + [0] * 254)[:4])
    show("linear complexity of 1101011110001", oqe.nist_berlekamp_massey(
        np.array([1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1], dtype=np.int8)))
    show("jitter percentiles (p50, p95, p99, max)",
         oqe.sub_us_jitter_percentiles(np.array([1.0, 2.0, 3.0, 4.0, 5.0])))


if __name__ == "__main__":
    main()
