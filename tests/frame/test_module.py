"""The module's public surface, the one golden test of it: __all__ in
registration order, and every function's text signature and docstring."""

import orvane_quantum_engine as oqe

# The fixed registration order of all functions the module defines.
REGISTRATION_ORDER = [
    "pec_coefficients", "pec_sample_parallel", "build_knm",
    "kuramoto_euler", "order_parameter", "order_parameter_gradient",
    "order_parameter_hessian", "mean_phase", "mean_phase_gradient",
    "mean_phase_hessian", "daido_order_parameter", "daido_order_parameter_gradient",
    "daido_order_parameter_hessian", "daido_mode_phase", "daido_mode_phase_gradient",
    "daido_mode_phase_hessian", "mean_field_force", "mean_field_jacobian",
    "daido_mean_field_force", "daido_mean_field_jacobian", "networked_kuramoto_force",
    "networked_kuramoto_jacobian", "kuramoto_interaction_energy", "kuramoto_interaction_energy_gradient",
    "kuramoto_interaction_energy_hessian", "sakaguchi_force", "sakaguchi_jacobian",
    "sakaguchi_mean_field_force", "sakaguchi_mean_field_jacobian", "triadic_mean_field_force",
    "triadic_mean_field_jacobian", "local_order_parameter", "local_order_parameter_jacobian",
    "local_mean_phase", "local_mean_phase_jacobian", "kuramoto_trajectory",
    "kuramoto_euler_trajectory", "kuramoto_euler_vjp", "kuramoto_rk4_trajectory",
    "kuramoto_rk4_vjp", "kuramoto_dopri_trajectory", "kuramoto_inertial_trajectory",
    "kuramoto_symplectic_inertial_trajectory", "kuramoto_delayed_trajectory", "kuramoto_noisy_trajectory",
    "higher_order_kuramoto_trajectory", "monitored_kuramoto_trajectory", "pt_symmetric_kuramoto_trajectory",
    "kuramoto_witness_candidate_features", "koopman_generator", "concatenated_logical_rate_native",
    "knm_domain_coupling", "biological_decode_z_errors", "free_energy_gradient_native",
    "hierarchical_prediction_error_native", "variational_free_energy_native", "plaquette_action_batch",
    "gauge_force_batch", "gauge_covariant_kinetic_native", "topological_charge_native",
    "dla_dimension", "dla_protected_memory_mask", "dla_protected_memory_metrics",
    "dla_protected_trajectory_metrics", "mc_xy_simulate", "state_order_param_sparse",
    "expectation_pauli_fast", "all_xy_expectations", "brute_mpc",
    "feedback_policy_batch", "run_realtime_feedback_loop", "analog_coupling_terms",
    "hybrid_coupling_partition", "lanczos_b_coefficients", "otoc_from_eigendecomp",
    "build_xy_hamiltonian_dense", "build_sparse_xy_hamiltonian", "lindblad_jump_ops_coo",
    "lindblad_anti_hermitian_diag", "magnetisation_labels", "order_param_from_statevector",
    "correlation_matrix_xy", "parity_filter_mask", "guess_extrapolate_batch",
    "fit_symmetry_decay", "score_regions_batch", "phase_qnode_fubini_study_metric_native",
    "phase_qnode_computational_basis_fisher_native", "phase_qnode_vector_jvp_native", "phase_qnode_vector_vjp_native",
    "phase_qnode_hessian_vector_product_native", "phase_qnode_vector_hessian_tensor_native", "phase_qnode_complex_derivative_contract_native",
    "parameter_shift_gradient_uncertainty_native", "spsa_gradient_native", "score_function_gradient_native",
    "gradient_confidence_interval_native", "matrix_2x2_eigenvalues_value", "matrix_2x2_eigenvalues_jvp",
    "matrix_2x2_eigenvalues_vjp", "matrix_2x2_eigenvalues_sum_gradient", "matrix_2x2_eigensystem_value",
    "matrix_2x2_eigensystem_jvp", "matrix_2x2_eigensystem_vjp", "matrix_2x2_eigensystem_sum_gradient",
    "matrix_2x2_determinant_value", "matrix_2x2_determinant_jvp", "matrix_2x2_determinant_vjp",
    "matrix_2x2_determinant_gradient", "matrix_2x2_inverse_value", "matrix_2x2_inverse_jvp",
    "matrix_2x2_inverse_vjp", "matrix_2x2_inverse_sum_gradient", "matrix_2x2_solve_value",
    "matrix_2x2_solve_jvp", "matrix_2x2_solve_vjp", "matrix_2x2_solve_sum_gradient",
    "symmetric_2x2_cholesky_value", "symmetric_2x2_cholesky_jvp", "symmetric_2x2_cholesky_vjp",
    "symmetric_2x2_cholesky_sum_gradient", "symmetric_2x2_eigenvalues_value", "symmetric_2x2_eigenvalues_jvp",
    "symmetric_2x2_eigenvalues_vjp", "symmetric_2x2_eigenvalues_sum_gradient", "matrix_quadratic_form_value",
    "matrix_quadratic_form_jvp", "matrix_quadratic_form_vjp", "matrix_quadratic_form_gradient",
    "matrix_trace_value", "matrix_trace_jvp", "matrix_trace_vjp",
    "matrix_trace_gradient", "matrix_frobenius_norm_squared_value", "matrix_frobenius_norm_squared_jvp",
    "matrix_frobenius_norm_squared_vjp", "matrix_frobenius_norm_squared_gradient", "matrix_vector_product_value",
    "matrix_vector_product_jvp", "matrix_vector_product_vjp", "matrix_vector_product_sum_gradient",
    "matrix_matrix_product_value", "matrix_matrix_product_jvp", "matrix_matrix_product_vjp",
    "matrix_matrix_product_sum_gradient", "vector_dot_value", "vector_dot_jvp",
    "vector_dot_vjp", "vector_dot_gradient", "vector_squared_norm_value",
    "vector_squared_norm_jvp", "vector_squared_norm_vjp", "vector_squared_norm_gradient",
    "program_ad_effect_ir_metadata_summary", "program_ad_effect_ir_interpret_forward", "program_ad_effect_ir_interpret_value_and_gradient",
    "program_ad_registry_metadata_mirror", "hypergeometric_envelope_batch", "ici_mixing_angle_batch",
    "ici_three_level_evolution_batch", "rabi_pi_amplitude_fit", "qpetri_transition_activity",
    "qpetri_state_metrics", "qpetri_sample_marking", "qpetri_campaign_aggregate",
    "sub_us_jitter_percentiles", "sub_us_tracker_summary", "nist_berlekamp_massey",
    "nist_monobit_sum", "nist_runs_counts", "nist_block_longest_runs",
    "frc_mrti_growth", "nv_odmr_spectrum", "ml_dsa_ntt",
    "ml_dsa_intt", "quantise_q_format", "cosim_classical_substep",
]

# Each built function's text signature and its docstring after the signature
# block (None when the body is empty).
GOLDEN = {
    "pec_coefficients": (
        "(gate_error_rate)",
        "PEC quasi-probability coefficients for single-qubit depolarising channel.\n"
        "Returns [q_I, q_X, q_Y, q_Z].",
    ),
    "pec_sample_parallel": (
        "(gate_error_rate, n_gates, n_samples, base_exp_z, seed)",
        "PEC sign-sampling in parallel (the thread pool). Single-qubit depolarising model.\n"
        "\n"
        "Returns (mitigated_value, overhead, sign_distribution).\n"
        "`base_exp_z` is the noiseless <Z> expectation from the ideal circuit.\n"
        "Each sample draws a Pauli correction per gate, accumulates the sign\n"
        "product, and scales by gamma^n_gates. The sampled operator identity\n"
        "affects the sign but not the base expectation — this is the single-qubit\n"
        "approximation where all corrections act on one qubit.",
    ),
    "order_parameter": (
        "(theta)",
        "Compute Kuramoto order parameter R from phase array.\n"
        "R = (1/N) |Σ_i exp(i × θ_i)|",
    ),
    "order_parameter_gradient": (
        "(theta)",
        "Compute the gradient ∂R/∂θ of the Kuramoto order parameter R = (1/N)|Σ exp(i θ)|.\n"
        "\n"
        "With C = ⟨cos θ⟩, S = ⟨sin θ⟩ and R = hypot(C, S):\n"
        "  ∂R/∂θ_j = (S cos θ_j - C sin θ_j) / (N R) = (1/N) sin(ψ - θ_j),\n"
        "where ψ = atan2(S, C) is the mean phase. The incoherent state R = 0 has an\n"
        "undefined mean phase and returns the zero subgradient.",
    ),
    "order_parameter_hessian": (
        "(theta)",
        "Compute the Hessian ∂²R/∂θ_i∂θ_j of the Kuramoto order parameter.\n"
        "\n"
        "With C = ⟨cos θ⟩, S = ⟨sin θ⟩, R = hypot(C, S) and the alignment\n"
        "a_j = cos(ψ − θ_j) = (C cos θ_j + S sin θ_j) / R:\n"
        "  H_ij = a_i a_j / (N² R) − δ_ij a_j / N.\n"
        "The matrix is symmetric and every row sums to zero; the incoherent state R = 0\n"
        "returns the zero matrix.",
    ),
    "mean_phase": (
        "(theta)",
        "Compute the circular mean phase ψ = atan2(⟨sin θ⟩, ⟨cos θ⟩) of a Kuramoto ensemble.\n"
        "\n"
        "The 1/N scaling cancels inside atan2, so the raw sums are used. An empty input and\n"
        "the incoherent state both report 0.0.",
    ),
    "mean_phase_gradient": (
        "(theta)",
        "Compute the gradient ∂ψ/∂θ of the Kuramoto mean phase.\n"
        "\n"
        "With C = ⟨cos θ⟩, S = ⟨sin θ⟩ and R = hypot(C, S):\n"
        "  ∂ψ/∂θ_j = cos(ψ − θ_j) / (N R) = (C cos θ_j + S sin θ_j) / (N R²).\n"
        "The components sum to one (a global phase shift advances ψ identically). The\n"
        "incoherent state R = 0 returns the zero gradient.",
    ),
    "mean_phase_hessian": (
        "(theta)",
        "Compute the Hessian ∂²ψ/∂θ_i∂θ_j of the Kuramoto mean phase.\n"
        "\n"
        "With c_k = cos(ψ − θ_k) = (C cos θ_k + S sin θ_k) / R and\n"
        "s_k = sin(ψ − θ_k) = (S cos θ_k − C sin θ_k) / R:\n"
        "  H_ij = δ_ij s_j / (N R) − (s_i c_j + c_i s_j) / (N² R²).\n"
        "The matrix is symmetric and every row sums to zero; the incoherent state R = 0\n"
        "returns the zero matrix.",
    ),
    "kuramoto_euler_trajectory": (
        "(theta0, omega, coupling, dt, n_steps)",
        "Compute the forward networked-Kuramoto Euler trajectory θ_{n+1} = θ_n + dt (ω + F(θ_n)).\n"
        "F_j(θ) = Σ_k K_jk sin(θ_k − θ_j). Returns the (n_steps + 1, N) phase trajectory, row 0 being\n"
        "the initial state.",
    ),
    "kuramoto_euler_vjp": (
        "(trajectory, coupling, dt, cotangent)",
        "Compute the reverse-mode adjoint of the networked-Kuramoto Euler integrator.\n"
        "\n"
        "Given the forward ``trajectory`` and a cotangent λ_N = ∂L/∂θ_N on the final state, returns\n"
        "(∂L/∂θ₀, ∂L/∂ω, ∂L/∂K) via λ_n = λ_{n+1} + dt J(θ_n)ᵀ λ_{n+1}, with the per-step\n"
        "∂L/∂ω and ∂L/∂K accumulations.",
    ),
    "kuramoto_rk4_trajectory": (
        "(theta0, omega, coupling, dt, n_steps)",
        "Compute the forward networked-Kuramoto RK4 trajectory θ_{n+1} = θ_n + (dt/6)(k1+2k2+2k3+k4).\n"
        "Classical fourth-order Runge–Kutta of θ̇ = ω + F(θ). Returns the (n_steps + 1, N) trajectory.",
    ),
    "kuramoto_rk4_vjp": (
        "(trajectory, omega, coupling, dt, cotangent)",
        "Compute the reverse-mode adjoint of the networked-Kuramoto RK4 integrator.\n"
        "\n"
        "Backpropagates the terminal cotangent through each step's four RK4 stages (recomputed from\n"
        "the stored trajectory) and returns (∂L/∂θ₀, ∂L/∂ω, ∂L/∂K).",
    ),
    "mc_xy_simulate": (
        "(k_flat, n, temperature, n_thermalize, n_measure, seed)",
        "Monte Carlo XY model simulation on arbitrary coupling graph.\n"
        "\n"
        "Returns (energy, order_parameter, helicity_modulus) averaged over n_measure sweeps.",
    ),
    "state_order_param_sparse": (
        "(psi_re, psi_im, n_osc)",
        "Compute quantum order parameter R from a complex statevector using\n"
        "sparse bitwise Pauli application.\n"
        "\n"
        "For each qubit q, computes ⟨ψ|X_q|ψ⟩ and ⟨ψ|Y_q|ψ⟩ via index\n"
        "bit-flips (ψ[k ⊕ (1<<q)]) instead of building dense 2^n Pauli matrices.\n"
        "O(n_osc × 2^n) time, O(2^n) memory.",
    ),
    "expectation_pauli_fast": (
        "(psi_re, psi_im, n, qubit, pauli)",
        "Compute single-qubit Pauli expectation ⟨ψ|P_qubit|ψ⟩ using bitwise ops.\n"
        "\n"
        "pauli: 0=X, 1=Y, 2=Z",
    ),
    "all_xy_expectations": (
        "(psi_re, psi_im, n_osc)",
        "Batch compute per-qubit X and Y expectations for all n qubits in one call.\n"
        "\n"
        "Returns (exp_x[n], exp_y[n]). Avoids 2n FFI roundtrips vs calling\n"
        "expectation_pauli_fast individually per qubit per Pauli.",
    ),
    "build_xy_hamiltonian_dense": (
        "(k_flat, omega, n)",
        "Build dense XY Hamiltonian directly from K coupling and ω frequencies.\n"
        "\n"
        "Returns flat real array (XY Hamiltonian is real in computational basis).\n"
        "Eliminates Qiskit SparsePauliOp construction + to_matrix() overhead.",
    ),
    "build_sparse_xy_hamiltonian": (
        "(k_flat, omega, n)",
        "Build sparse XY Hamiltonian as COO triplets (rows, cols, vals).\n"
        "\n"
        "Same bitwise flip-flop as dense version but outputs sparse format\n"
        "for scipy.sparse.csc_matrix construction.",
    ),
    "magnetisation_labels": (
        "(n)",
        "Magnetisation labels: result[k] = M of basis state |k⟩.\n"
        "M = n − 2 × popcount(k). Uses hardware popcount instruction.",
    ),
    "order_param_from_statevector": (
        "(psi_re, psi_im, n)",
        "Order parameter R from complex statevector.\n"
        "R = (1/N)|Σ_i (⟨X_i⟩ + i⟨Y_i⟩)| computed via bitwise Pauli.\n"
        "\n"
        "Same logic as state_order_param_sparse but for complex statevectors\n"
        "used in tensor_jump MCWF trajectories.",
    ),
    "correlation_matrix_xy": (
        "(psi_re, psi_im, n_osc)",
        "XY correlation matrix C[i,j] = ⟨XX_ij + YY_ij⟩ from statevector.\n"
        "Used by the Hebbian learning class of the host package.\n"
        "Parallelised over qubit pairs on the thread pool.",
    ),
    "parity_filter_mask": (
        "(bitstrings, expected_parity)",
        "Z₂ parity filter for measurement counts (compound mitigation).\n"
        "\n"
        "Takes a flat array of bitstring values and returns a boolean mask\n"
        "indicating which bitstrings match the expected parity.",
    ),
    "phase_qnode_vector_jvp_native": (
        "(jacobian, tangent)",
        None,
    ),
    "phase_qnode_vector_vjp_native": (
        "(jacobian, cotangent)",
        None,
    ),
    "phase_qnode_hessian_vector_product_native": (
        "(hessian, vector)",
        None,
    ),
    "phase_qnode_vector_hessian_tensor_native": (
        "(hessian_tensor, symmetry_tolerance=1e-12)",
        None,
    ),
    "phase_qnode_complex_derivative_contract_native": (
        "()",
        None,
    ),
    "parameter_shift_gradient_uncertainty_native": (
        "(plus_values, minus_values, plus_variances, minus_variances, plus_shots, minus_shots, coefficients, trainable, confidence_z=1.959963984540054)",
        None,
    ),
    "spsa_gradient_native": (
        "(plus_values, minus_values, perturbations, plus_variances, minus_variances, plus_shots, minus_shots, trainable, perturbation_radius, confidence_z=1.959963984540054)",
        None,
    ),
    "score_function_gradient_native": (
        "(rewards, score_vectors, trainable, baseline=0.0, confidence_z=1.959963984540054)",
        None,
    ),
    "matrix_quadratic_form_value": (
        "(dimension, values)",
        "binding wrapper for native matrix quadratic-form value evaluation.",
    ),
    "matrix_quadratic_form_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native matrix quadratic-form JVP evaluation.",
    ),
    "matrix_quadratic_form_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native matrix quadratic-form VJP evaluation.",
    ),
    "matrix_quadratic_form_gradient": (
        "(dimension, values)",
        "binding wrapper for native matrix quadratic-form gradient evaluation.",
    ),
    "matrix_trace_value": (
        "(dimension, values)",
        "binding wrapper for native matrix trace value evaluation.",
    ),
    "matrix_trace_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native matrix trace JVP evaluation.",
    ),
    "matrix_trace_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native matrix trace VJP evaluation.",
    ),
    "matrix_trace_gradient": (
        "(dimension, values)",
        "binding wrapper for native matrix trace gradient evaluation.",
    ),
    "matrix_frobenius_norm_squared_value": (
        "(dimension, values)",
        "binding wrapper for native matrix Frobenius-squared value evaluation.",
    ),
    "matrix_frobenius_norm_squared_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native matrix Frobenius-squared JVP evaluation.",
    ),
    "matrix_frobenius_norm_squared_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native matrix Frobenius-squared VJP evaluation.",
    ),
    "matrix_frobenius_norm_squared_gradient": (
        "(dimension, values)",
        "binding wrapper for native matrix Frobenius-squared gradient evaluation.",
    ),
    "matrix_vector_product_value": (
        "(dimension, values)",
        "binding wrapper for native matrix-vector product value evaluation.",
    ),
    "matrix_vector_product_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native matrix-vector product JVP evaluation.",
    ),
    "matrix_vector_product_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native matrix-vector product VJP evaluation.",
    ),
    "matrix_vector_product_sum_gradient": (
        "(dimension, values)",
        "binding wrapper for native matrix-vector product sum-output gradient provenance.",
    ),
    "matrix_matrix_product_value": (
        "(dimension, values)",
        "binding wrapper for native matrix-matrix product value evaluation.",
    ),
    "matrix_matrix_product_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native matrix-matrix product JVP evaluation.",
    ),
    "matrix_matrix_product_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native matrix-matrix product VJP evaluation.",
    ),
    "matrix_matrix_product_sum_gradient": (
        "(dimension, values)",
        "binding wrapper for native matrix-matrix product sum-output gradient provenance.",
    ),
    "vector_dot_value": (
        "(dimension, values)",
        "binding wrapper for native vector dot value evaluation.",
    ),
    "vector_dot_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native vector dot JVP evaluation.",
    ),
    "vector_dot_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native vector dot VJP evaluation.",
    ),
    "vector_dot_gradient": (
        "(dimension, values)",
        "binding wrapper for native vector dot gradient evaluation.",
    ),
    "vector_squared_norm_value": (
        "(dimension, values)",
        "binding wrapper for native vector squared-norm value evaluation.",
    ),
    "vector_squared_norm_jvp": (
        "(dimension, values, tangent)",
        "binding wrapper for native vector squared-norm JVP evaluation.",
    ),
    "vector_squared_norm_vjp": (
        "(dimension, values, cotangent)",
        "binding wrapper for native vector squared-norm VJP evaluation.",
    ),
    "vector_squared_norm_gradient": (
        "(dimension, values)",
        "binding wrapper for native vector squared-norm gradient evaluation.",
    ),
    "program_ad_effect_ir_metadata_summary": (
        "(serialization)",
        "binding wrapper returning a JSON metadata summary for a Program AD IR payload.",
    ),
    "program_ad_effect_ir_interpret_forward": (
        "(serialization, inputs)",
        "binding wrapper returning JSON for bounded native scalar Program AD interpretation.",
    ),
    "program_ad_effect_ir_interpret_value_and_gradient": (
        "(serialization, inputs)",
        "binding wrapper returning JSON for bounded native scalar Program AD value+gradient replay.",
    ),
    "daido_order_parameter": (
        "(theta, m)",
        "Compute the m-th Daido order parameter r_m = (1/N)|Σ exp(i m θ)|.\n"
        "\n"
        "Detects m-cluster synchronisation; for m = 1 it is the ordinary Kuramoto order\n"
        "parameter. The harmonic order m must be a positive integer.",
    ),
    "daido_order_parameter_gradient": (
        "(theta, m)",
        "Compute the gradient ∂r_m/∂θ of the m-th Daido order parameter.\n"
        "\n"
        "∂r_m/∂θ_j = (m/N) sin(ψ_m − m θ_j) = (m / (N R_m)) (S_m cos(m θ_j) − C_m sin(m θ_j)).\n"
        "The components sum to zero; the incoherent state R_m = 0 returns the zero gradient.",
    ),
    "daido_order_parameter_hessian": (
        "(theta, m)",
        "Compute the Hessian ∂²r_m/∂θ_i∂θ_j of the m-th Daido order parameter.\n"
        "\n"
        "With a_k = cos(ψ_m − m θ_k) = (C_m cos(m θ_k) + S_m sin(m θ_k)) / R_m:\n"
        "  H_ij = m² (a_i a_j / (N² R_m) − δ_ij a_j / N).\n"
        "The matrix is symmetric and every row sums to zero; the incoherent state R_m = 0\n"
        "returns the zero matrix. For m = 1 it is the order-parameter Hessian.",
    ),
    "daido_mode_phase": (
        "(theta, m)",
        "Compute the m-th Fourier-mode phase ψ_m = atan2(⟨sin mθ⟩, ⟨cos mθ⟩).\n"
        "\n"
        "For m = 1 this is the Kuramoto mean phase. An empty input and the incoherent mode both\n"
        "report 0.0.",
    ),
    "daido_mode_phase_gradient": (
        "(theta, m)",
        "Compute the gradient ∂ψ_m/∂θ_j = (m / (N r_m²)) (C_m cos mθ_j + S_m sin mθ_j) of the\n"
        "m-th Fourier-mode phase.\n"
        "\n"
        "The components sum to m; the incoherent mode r_m = 0 returns the zero subgradient.",
    ),
    "daido_mode_phase_hessian": (
        "(theta, m)",
        "Compute the Hessian ∂²ψ_m/∂θ_i∂θ_j of the m-th Fourier-mode phase.\n"
        "\n"
        "H_ij = m² [δ_ij s_j/(N r_m) − (s_i c_j + c_i s_j)/(N² r_m²)] with s_k = sin(ψ_m − m θ_k),\n"
        "c_k = cos(ψ_m − m θ_k). The matrix is symmetric and every row sums to zero; for m = 1 it\n"
        "is the mean-phase Hessian.",
    ),
    "build_knm": (
        "(n, k_base, alpha)",
        "Build the K_nm coupling matrix.\n"
        "K_nm = K_base × exp(-alpha × |n - m|) with calibration anchors.",
    ),
    "networked_kuramoto_force": (
        "(theta, coupling)",
        "Compute the networked Kuramoto coupling force F_j = Σ_k K_jk sin(θ_k − θ_j).\n"
        "\n"
        "``coupling`` is the N×N coupling matrix K. The k = j term is sin(0) = 0, so the force\n"
        "is independent of the diagonal of K.",
    ),
    "networked_kuramoto_jacobian": (
        "(theta, coupling)",
        "Compute the networked Kuramoto stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
        "\n"
        "J_jl = K_jl cos(θ_l − θ_j) for l ≠ j, with J_jj = −Σ_{k≠j} K_jk cos(θ_k − θ_j). The\n"
        "matrix is symmetric when K is, and every row sums to zero (the global-phase Goldstone\n"
        "mode). It is independent of the diagonal of K.",
    ),
    "sakaguchi_force": (
        "(theta, coupling, frustration)",
        "Compute the Kuramoto–Sakaguchi frustrated force F_j = Σ_{k≠j} K_jk sin(θ_k − θ_j − α).\n"
        "\n"
        "``coupling`` is the N×N matrix K and ``frustration`` is the angle α. The self-coupling\n"
        "term is excluded. For α = 0 this is the networked-Kuramoto force.",
    ),
    "sakaguchi_jacobian": (
        "(theta, coupling, frustration)",
        "Compute the Kuramoto–Sakaguchi stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
        "\n"
        "J_jl = K_jl cos(θ_l − θ_j − α) for l ≠ j, with J_jj = −Σ_{k≠j} K_jk cos(θ_k − θ_j − α).\n"
        "Every row sums to zero; for α ≠ 0 the matrix is asymmetric even for symmetric K.",
    ),
    "kuramoto_interaction_energy": (
        "(theta, coupling)",
        "Compute the Kuramoto interaction energy E = −½ Σ_jk K_jk cos(θ_j − θ_k).\n"
        "\n"
        "``coupling`` is the N×N coupling matrix K. For symmetric K this is the Lyapunov\n"
        "function whose gradient flow is the dynamics.",
    ),
    "kuramoto_interaction_energy_gradient": (
        "(theta, coupling)",
        "Compute the gradient ∂E/∂θ_j = ½ Σ_k (K_jk + K_kj) sin(θ_j − θ_k) of the interaction\n"
        "energy.\n"
        "\n"
        "The components sum to zero (E is invariant under a global phase shift). For symmetric K\n"
        "this equals the negated networked-Kuramoto force.",
    ),
    "kuramoto_interaction_energy_hessian": (
        "(theta, coupling)",
        "Compute the Hessian ∂²E/∂θ_i∂θ_l of the Kuramoto interaction energy.\n"
        "\n"
        "H_il = −½(K_il + K_li) cos(θ_i − θ_l) for l ≠ i, with H_ii = −Σ_{l≠i} H_il. The matrix\n"
        "is symmetric and every row sums to zero; for symmetric K it equals the negated networked\n"
        "Jacobian.",
    ),
    "mean_field_force": (
        "(theta, coupling)",
        "Compute the Kuramoto mean-field coupling force F_j = K (S cos θ_j − C sin θ_j).\n"
        "\n"
        "This is the phase-coupling term of the all-to-all Kuramoto dynamics, with\n"
        "C = <cos θ> and S = <sin θ>.",
    ),
    "mean_field_jacobian": (
        "(theta, coupling)",
        "Compute the Kuramoto synchronisation stability Jacobian J_jk = ∂F_j/∂θ_k.\n"
        "\n"
        "J_jk = (K/N) cos(θ_j − θ_k) − K δ_jk (C cos θ_j + S sin θ_j). The matrix is symmetric\n"
        "and every row sums to zero (the global-phase Goldstone mode).",
    ),
    "sakaguchi_mean_field_force": (
        "(theta, coupling, frustration)",
        "Compute the Sakaguchi–Kuramoto mean-field force F_j = K r sin(ψ − θ_j − α).\n"
        "\n"
        "Expanded as K [(S cos θ_j − C sin θ_j) cos α − (C cos θ_j + S sin θ_j) sin α] with\n"
        "C = ⟨cos θ⟩, S = ⟨sin θ⟩. For α = 0 this is the mean-field force.",
    ),
    "sakaguchi_mean_field_jacobian": (
        "(theta, coupling, frustration)",
        "Compute the Sakaguchi–Kuramoto mean-field stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
        "\n"
        "J_jl = (K/N) cos(θ_j − θ_l + α) − δ_jl K (C cos(θ_j + α) + S sin(θ_j + α)). Non-symmetric for\n"
        "α ≠ 0 (the dynamics are non-variational), yet every row sums to zero.",
    ),
    "daido_mean_field_force": (
        "(theta, coupling, m)",
        "Compute the Daido m-th-harmonic mean-field force F_j = K (S_m cos m θ_j − C_m sin m θ_j).\n"
        "\n"
        "With C_m = ⟨cos m θ⟩, S_m = ⟨sin m θ⟩. For m = 1 this is the mean-field force.",
    ),
    "daido_mean_field_jacobian": (
        "(theta, coupling, m)",
        "Compute the Daido m-th-harmonic mean-field stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
        "\n"
        "J_jl = K m [(1/N) cos(m(θ_j − θ_l)) − δ_jl (C_m cos m θ_j + S_m sin m θ_j)]. The matrix is\n"
        "symmetric and every row sums to zero (the global-phase Goldstone mode).",
    ),
    "triadic_mean_field_force": (
        "(theta, coupling)",
        "Compute the triadic (2-simplex) Kuramoto mean-field force F_j = K r² sin(2ψ − 2θ_j).\n"
        "\n"
        "Expanded as K [2 C S cos 2θ_j − (C² − S²) sin 2θ_j] with C = ⟨cos θ⟩, S = ⟨sin θ⟩. The r²\n"
        "scaling drives explosive (abrupt) synchronisation.",
    ),
    "triadic_mean_field_jacobian": (
        "(theta, coupling)",
        "Compute the triadic Kuramoto mean-field stability Jacobian J_jl = ∂F_j/∂θ_l.\n"
        "\n"
        "J_jl = (2K/N) (C cos(2θ_j − θ_l) + S sin(2θ_j − θ_l)) on the off-diagonal, with the\n"
        "−2K (2 C S sin 2θ_j + (C² − S²) cos 2θ_j) curvature added on the diagonal. Non-symmetric\n"
        "(the higher-order mean field is non-variational), yet every row sums to zero.",
    ),
    "local_order_parameter": (
        "(theta, adjacency)",
        "Compute the network-local Kuramoto order parameter r_j = |Σ_k A_jk e^{iθ_k}| / Σ_k A_jk.\n"
        "\n"
        "``adjacency`` is the N×N non-negative adjacency matrix A. A zero-degree node has r_j = 0.",
    ),
    "local_order_parameter_jacobian": (
        "(theta, adjacency)",
        "Compute the Jacobian ∂r_j/∂θ_l = (A_jl / d_j) sin(ψ_j − θ_l) of the local order parameter.\n"
        "\n"
        "A zero-degree node or an incoherent neighbourhood (|Σ_k A_jk e^{iθ_k}| = 0) yields a zero\n"
        "subgradient row.",
    ),
    "local_mean_phase": (
        "(theta, adjacency)",
        "Compute the network-local mean phase ψ_j = atan2(Σ_k A_jk sin θ_k, Σ_k A_jk cos θ_k).\n"
        "\n"
        "A zero-degree node or an incoherent neighbourhood (|Σ_k A_jk e^{iθ_k}| = 0) yields ψ_j = 0.",
    ),
    "local_mean_phase_jacobian": (
        "(theta, adjacency)",
        "Compute the Jacobian ∂ψ_j/∂θ_l = A_jl cos(ψ_j − θ_l) / |Z_j| of the local mean phase.\n"
        "\n"
        "A zero-degree node or an incoherent neighbourhood (|Z_j| = 0) yields a zero subgradient row.",
    ),
    "matrix_2x2_eigenvalues_value": (
        "(values)",
        "binding wrapper for bounded native eigenvalue evaluation.",
    ),
    "matrix_2x2_eigenvalues_jvp": (
        "(values, tangent)",
        "binding wrapper for bounded native eigenvalue JVP evaluation.",
    ),
    "matrix_2x2_eigenvalues_vjp": (
        "(values, cotangent)",
        "binding wrapper for bounded native eigenvalue VJP evaluation.",
    ),
    "matrix_2x2_eigenvalues_sum_gradient": (
        "(values)",
        "binding wrapper for bounded native eigenvalue sum-output gradient provenance.",
    ),
    "matrix_2x2_eigensystem_value": (
        "(values)",
        "binding wrapper for bounded native eigensystem value evaluation.",
    ),
    "matrix_2x2_eigensystem_jvp": (
        "(values, tangent)",
        "binding wrapper for bounded native eigensystem JVP evaluation.",
    ),
    "matrix_2x2_eigensystem_vjp": (
        "(values, cotangent)",
        "binding wrapper for bounded native eigensystem VJP evaluation.",
    ),
    "matrix_2x2_eigensystem_sum_gradient": (
        "(values)",
        "binding wrapper for bounded native sum-output gradient provenance.",
    ),
    "matrix_2x2_determinant_value": (
        "(values)",
        "binding wrapper for native 2x2 determinant value evaluation.",
    ),
    "matrix_2x2_determinant_jvp": (
        "(values, tangent)",
        "binding wrapper for native 2x2 determinant JVP evaluation.",
    ),
    "matrix_2x2_determinant_vjp": (
        "(values, cotangent)",
        "binding wrapper for native 2x2 determinant VJP evaluation.",
    ),
    "matrix_2x2_determinant_gradient": (
        "(values)",
        "binding wrapper for native 2x2 determinant gradient evaluation.",
    ),
    "matrix_2x2_inverse_value": (
        "(values)",
        "binding wrapper for bounded native 2x2 inverse value evaluation.",
    ),
    "matrix_2x2_inverse_jvp": (
        "(values, tangent)",
        "binding wrapper for bounded native 2x2 inverse JVP evaluation.",
    ),
    "matrix_2x2_inverse_vjp": (
        "(values, cotangent)",
        "binding wrapper for bounded native 2x2 inverse VJP evaluation.",
    ),
    "matrix_2x2_inverse_sum_gradient": (
        "(values)",
        "binding wrapper for bounded native 2x2 inverse sum-output gradient provenance.",
    ),
    "matrix_2x2_solve_value": (
        "(values)",
        "binding wrapper for bounded native 2x2 solve value evaluation.",
    ),
    "matrix_2x2_solve_jvp": (
        "(values, tangent)",
        "binding wrapper for bounded native 2x2 solve JVP evaluation.",
    ),
    "matrix_2x2_solve_vjp": (
        "(values, cotangent)",
        "binding wrapper for bounded native 2x2 solve VJP evaluation.",
    ),
    "matrix_2x2_solve_sum_gradient": (
        "(values)",
        "binding wrapper for bounded native 2x2 solve sum-output gradient provenance.",
    ),
    "symmetric_2x2_cholesky_value": (
        "(values)",
        "binding wrapper for bounded native SPD symmetric 2x2 Cholesky value evaluation.",
    ),
    "symmetric_2x2_cholesky_jvp": (
        "(values, tangent)",
        "binding wrapper for bounded native SPD symmetric 2x2 Cholesky JVP evaluation.",
    ),
    "symmetric_2x2_cholesky_vjp": (
        "(values, cotangent)",
        "binding wrapper for bounded native SPD symmetric 2x2 Cholesky VJP evaluation.",
    ),
    "symmetric_2x2_cholesky_sum_gradient": (
        "(values)",
        "binding wrapper for bounded native SPD symmetric 2x2 Cholesky sum-gradient provenance.",
    ),
    "symmetric_2x2_eigenvalues_value": (
        "(values)",
        "binding wrapper for bounded native distinct symmetric 2x2 eigenvalue evaluation.",
    ),
    "symmetric_2x2_eigenvalues_jvp": (
        "(values, tangent)",
        "binding wrapper for bounded native distinct symmetric 2x2 eigenvalue JVP evaluation.",
    ),
    "symmetric_2x2_eigenvalues_vjp": (
        "(values, cotangent)",
        "binding wrapper for bounded native distinct symmetric 2x2 eigenvalue VJP evaluation.",
    ),
    "symmetric_2x2_eigenvalues_sum_gradient": (
        "(values)",
        "binding wrapper for bounded native symmetric 2x2 eigenvalue sum-gradient provenance.",
    ),
    "quantise_q_format": (
        "(values, frac_bits, total_bits)",
        "Quantise `values` to signed Q(total_bits-frac_bits).frac_bits fixed point.",
    ),
    "nv_odmr_spectrum": (
        "(freqs, centers, fwhm, contrast)",
        "Normalised ODMR spectrum (a Lorentzian dip per resonance centre).",
    ),
    "sub_us_jitter_percentiles": (
        "(jitters)",
        "Return `(p50, p95, p99, max)` of a jitter array in nanoseconds.",
    ),
    "sub_us_tracker_summary": (
        "(start_ns, end_ns, deadline_ns, target_period_ns)",
        "Return `(p50, p95, p99, max, deadline_misses, count)` from cycle timestamps.\n"
        "\n"
        "Jitter of cycle `i > 0` is `|(start[i] - start[i-1]) - target_period_ns|`;\n"
        "cycle `0` has zero jitter. A cycle misses its deadline when\n"
        "`end_ns > deadline_ns`.",
    ),
    "nist_monobit_sum": (
        "(bits)",
        "Monobit sum `S_n = sum(2*bit - 1)` for the §2.1 Frequency test.",
    ),
    "nist_runs_counts": (
        "(bits)",
        "Return `(ones, v_obs)` for the §2.3 Runs test: the population count and the\n"
        "number of runs `V = sum(adjacent differ) + 1`.",
    ),
    "nist_berlekamp_massey": (
        "(bits)",
        "Length of the shortest LFSR generating `bits` (Berlekamp-Massey over GF(2)).\n"
        "\n"
        "Bit-true with `orvane_quantum_control.entropy.nist_sp800_22.berlekamp_massey`.",
    ),
    "nist_block_longest_runs": (
        "(bits, block_size)",
        "Longest run of ones within each `block_size`-bit block (§2.4), as a flat list.",
    ),
    "ml_dsa_ntt": (
        "(poly)",
        "Forward NTT of a 256-coefficient polynomial over Z_q.",
    ),
    "ml_dsa_intt": (
        "(poly)",
        "Inverse NTT of a 256-coefficient polynomial over Z_q.",
    ),
    "concatenated_logical_rate_native": (
        "(p_physical, distances, p_threshold, prefactor)",
        "Concatenated logical error rate across multiple levels.\n"
        "\n"
        "Returns array of p_L values, one per level.\n"
        "Level 0: p_L(0) = A × (p_phys / p_th)^((d_0+1)/2)\n"
        "Level k: p_L(k) = A × (p_L(k-1) / p_th)^((d_k+1)/2)",
    ),
    "knm_domain_coupling": (
        "(k, a_start, a_end, b_start, b_end)",
        "Average K_nm coupling between two ORVANE domain ranges.\n"
        "\n"
        "Computes mean coupling across all (i,j) pairs where i ∈ [a_start, a_end]\n"
        "and j ∈ [b_start, b_end], excluding diagonal.",
    ),
    "frc_mrti_growth": (
        "(field, dt_s, wavenumber, atwood, areal_mass, density, max_growth)",
        "Integrated MRTI e-foldings over a field profile (clipped to `max_growth`).",
    ),
    "phase_qnode_fubini_study_metric_native": (
        "(state_re, state_im, derivatives_re, derivatives_im)",
        None,
    ),
    "phase_qnode_computational_basis_fisher_native": (
        "(state_re, state_im, derivatives_re, derivatives_im, min_probability)",
        None,
    ),
    "gradient_confidence_interval_native": (
        "(gradient, standard_error, trainable, confidence_z=1.959963984540054, "
        "max_standard_error=None, max_confidence_radius=None)",
        None,
    ),
    "guess_extrapolate_batch": (
        "(target_noisy, symmetry_noisy, s_ideal, alpha)",
        "Batch GUESS extrapolation: mitigate N observables in parallel.\n"
        "\n"
        "⟨O_i⟩_mit = ⟨O_i⟩_noisy × (|S_ideal / S_noisy_i|)^α\n"
        "\n"
        "Returns array of mitigated values.",
    ),
    "fit_symmetry_decay": (
        "(s_ideal, noisy_values, noise_scales)",
        "Fit exponential decay α from symmetry observable measurements.\n"
        "\n"
        "Model: ⟨S⟩_g = S_ideal × exp(-α × (g - 1))\n"
        "Fit via least-squares on log-transformed ratios.\n"
        "\n"
        "Returns (alpha, fit_residual).",
    ),
    "lindblad_jump_ops_coo": (
        "(k_flat, n, threshold)",
        "Lindblad jump operator COO data + anti-Hermitian diagonal.\n"
        "\n"
        "Builds all jump operators L_k for pairs (i,j) where |K[i,j]| > threshold.\n"
        "Returns (rows, cols, op_starts, n_ops) where op_starts[k] is the first\n"
        "index in rows/cols belonging to operator k. op_starts has length n_ops+1.",
    ),
    "lindblad_anti_hermitian_diag": (
        "(k_flat, n, threshold)",
        "Anti-Hermitian diagonal for Lindblad trajectory path.\n"
        "\n"
        "diag[idx] = number of active jump channels that can fire from state |idx⟩.",
    ),
    "koopman_generator": (
        "(k, omega, theta_ref)",
        "Build the dense Koopman generator for a Kuramoto coupling matrix.",
    ),
    "analog_coupling_terms": (
        "(k_flat, n, platform_code, coupling_scale, c6_coefficient, zero_threshold)",
        "Compile upper-triangular coupling terms for analog Kuramoto backends.\n"
        "\n"
        "Platform codes:\n"
        "- 0: neutral atoms, positive interaction strengths and Rydberg-equivalent\n"
        "  radii (c6 / coupling)^(1/6)\n"
        "- 1: circuit-QED resonators, exchange magnitudes and phases\n"
        "- 2: continuous-variable modes, beam-splitter magnitudes and phases",
    ),
    "hybrid_coupling_partition": (
        "(k_flat, n, analog_budget, analog_threshold, zero_threshold)",
        "Split Kuramoto couplings into an analog-native block and a digital residual block.\n"
        "\n"
        "Couplings above zero_threshold and at least analog_threshold in magnitude are\n"
        "ranked by descending magnitude, then by (i, j); the first analog_budget go to\n"
        "the analog block and the remaining non-zero couplings form the digital residual.",
    ),
    "dla_protected_memory_mask": (
        "(n_logical, code_distance, target_parity)",
        "Build the fixed-parity repetition-code memory mask.\n"
        "\n"
        "mask[k] is true when every code_distance-qubit block of k is all zeros\n"
        "or all ones and the number of all-one blocks has parity target_parity.",
    ),
    "dla_protected_memory_metrics": (
        "(probabilities, n_logical, code_distance, target_parity)",
        "Score a probability vector against the fixed-parity repetition-code memory.\n"
        "\n"
        "Returns (memory, code_space, parity_sector, opposite_parity, total) weights,\n"
        "each a plain sum of the selected probabilities (no normalisation).",
    ),
    "dla_protected_trajectory_metrics": (
        "(probabilities, n_logical, code_distance, target_parity)",
        "Score a probability trajectory, one row per time point, against the\n"
        "fixed-parity repetition-code memory.\n"
        "\n"
        "Returns five arrays with the memory, code_space, parity_sector,\n"
        "opposite_parity and total weight of each row.",
    ),
    "program_ad_registry_metadata_mirror": (
        "(snapshot)",
        "binding wrapper returning JSON for a metadata-only Program AD registry mirror.",
    ),
    "kuramoto_euler": (
        "(theta0, omega, k, dt, n_steps)",
        "Classical Kuramoto ODE step (vectorised, no Python overhead).\n"
        "θ' = ω + (K ∘ sin(θ_outer − θ_inner)) · 1, with (θ_outer − θ_inner)_ij = θ_j − θ_i.\n"
        "Returns new θ after n_steps of Euler integration.",
    ),
    "kuramoto_trajectory": (
        "(theta0, omega, k, dt, n_steps)",
        "Parallel classical Kuramoto trajectory.\n"
        "Returns (times, R_values) for each timestep.",
    ),
    "higher_order_kuramoto_trajectory": (
        "(theta0, omega, k, hyperedges, hyper_weights, dt, n_steps)",
        "Higher-order simplicial Kuramoto trajectory.\n"
        "\n"
        "Pairwise term: K_ij sin(theta_j - theta_i).\n"
        "Anchored triadic term: B_a sin(theta_j + theta_k - 2 theta_i) for each\n"
        "hyperedge row (i, j, k).",
    ),
    "monitored_kuramoto_trajectory": (
        "(theta0, omega, k, target_r, monitor_gain, measurement_strength, dt, n_steps)",
        "Monitored Kuramoto trajectory with deterministic measurement-feedback closure.\n"
        "\n"
        "The instantaneous readout is R_m = (1-strength)R + strength*target_R.  The\n"
        "feedback term g(target_R - R_m) sin(psi - theta_i) pulls phases toward the\n"
        "measured mean phase without changing the pairwise Kuramoto law.",
    ),
    "pt_symmetric_kuramoto_trajectory": (
        "(theta0, omega, k, gain_loss, dt, n_steps)",
        "PT-symmetric complex Kuramoto trajectory with balanced gain/loss.\n"
        "\n"
        "The complex oscillator evolves as z_i' = (gain_i + i dtheta_i) z_i and is\n"
        "renormalised after each Euler step so the returned R isolates phase locking\n"
        "while pt_norm and imbalance expose the non-Hermitian gain/loss channel.",
    ),
    "kuramoto_witness_candidate_features": (
        "(theta0, omega, k, candidates, dt, n_steps)",
        "Batch candidate features for automated Kuramoto witness discovery.\n"
        "\n"
        "Candidate columns are `(coupling_scale, omega_scale, phase_bias)`.  The\n"
        "kernel integrates the classical Kuramoto dynamics and returns final R,\n"
        "mean pairwise cos(theta_i-theta_j), and final phases for downstream witness\n"
        "scoring in Python.",
    ),
    "feedback_policy_batch": (
        "(r_values, target_r, deadband, base_gain, max_gain)",
        "Convert measured order parameters into action codes, gains, and errors.\n"
        "\n"
        "Action codes:\n"
        "- `-1`: release coupling because synchrony is above the target band\n"
        "- `0`: hold the current controller setting\n"
        "- `1`: increase synchronising coupling because synchrony is below target",
    ),
    "run_realtime_feedback_loop": (
        "(theta0, omega, k, target_r, deadband, base_gain, max_gain, dt, n_steps)",
        "Execute the complete realtime Kuramoto feedback control loop inside the module.\n"
        "\n"
        "The whole step loop (state update, order parameter, feedback policy and\n"
        "coupling-scale update) stays inside the module, so the host takes no part\n"
        "in the per-step scheduling.",
    ),
    "cosim_classical_substep": (
        "(theta, omega, k_classical, drive_a, drive_b, dt)",
        "Advance the classical phases by one Euler step `dt`.\n"
        "\n"
        "Inputs are NumPy buffers (no per-call list marshalling): `theta`, `omega`,\n"
        "`drive_a`, `drive_b` are length `n`; `k_classical` is the `n x n` coupling.",
    ),
    "otoc_from_eigendecomp": (
        "(eigenvalues, eigvecs_re, eigvecs_im, w_re, w_im, v_re, v_im, psi_re, psi_im, times, dim)",
        "OTOC from eigendecomposition: F(t) = Re⟨ψ|W(t)†V†W(t)V|ψ⟩,\n"
        "W(t) = e^{iHt} W e^{-iHt} with H = U·diag(E)·U†.\n"
        "Matrices are passed as row-major real and imaginary parts of dim² values;\n"
        "time points are evaluated in parallel on the thread pool.",
    ),
    "lanczos_b_coefficients": (
        "(h_re, h_im, o_re, o_im, dim, max_steps, tol)",
        "Operator Lanczos: b-coefficients for Liouvillian L=[H,·] on d×d matrices.",
    ),
    "dla_dimension": (
        "(generators_flat, dim, n_generators, max_iterations, max_dimension, tol)",
        "DLA: compute dynamical Lie algebra dimension via commutator closure.",
    ),
    "plaquette_action_batch": (
        "(links, triangles, triangle_signs, n_triangles, beta)",
        "Compute total plaquette action and mean plaquette for triangle plaquettes.",
    ),
    "gauge_force_batch": (
        "(links, triangles, triangle_signs, n_triangles, n_edges, beta)",
        "Compute force dS/dA for each link from triangle plaquettes.",
    ),
    "topological_charge_native": (
        "(links, triangles, triangle_signs, n_triangles)",
        "Topological charge Q = (1/2π) Σ_plaq wrap(phase_plaq).",
    ),
    "gauge_covariant_kinetic_native": (
        "(phi_re, phi_im, links, edges, g_coupling)",
        "Gauge-covariant kinetic energy (hopping term).",
    ),
    "biological_decode_z_errors": (
        "(edge_u, edge_v, edge_weight, n_nodes, syndrome_x)",
        None,
    ),
    "variational_free_energy_native": (
        "(mu, x_observed, k_precision, sensory_precision, sigma_diag, ridge)",
        "Variational free energy F = complexity + accuracy.",
    ),
    "free_energy_gradient_native": (
        "(mu, x_observed, k_precision, sensory_precision, ridge)",
        "Free energy gradient ∂F/∂μ for belief update dynamics.\n"
        "\n"
        "∂F/∂μ = K_reg × μ − Γ × (x − μ)",
    ),
    "hierarchical_prediction_error_native": (
        "(observations, beliefs, k)",
        "Hierarchical prediction error across ORVANE layers.",
    ),
    "kuramoto_dopri_trajectory": (
        "(theta0, omega, coupling, t_end, rtol, atol, safety, min_factor, max_factor, max_steps)",
        "Adaptive Dormand–Prince (DOPRI5) forward trajectory of the networked Kuramoto flow (binding tier).",
    ),
    "kuramoto_inertial_trajectory": (
        "(theta0, velocities, omega, coupling, mass, damping, dt, n_steps)",
        "Inertial (second-order) fixed-step RK4 forward trajectory of the networked Kuramoto flow (binding).",
    ),
    "kuramoto_symplectic_inertial_trajectory": (
        "(theta0, velocities, omega, coupling, mass, damping, dt, n_steps)",
        "Symplectic (velocity-Verlet) inertial forward trajectory of the networked Kuramoto flow (binding).",
    ),
    "kuramoto_delayed_trajectory": (
        "(initial_history, omega, coupling, dt, n_steps)",
        "Time-delayed method-of-steps RK4 forward trajectory of the networked Kuramoto flow (binding).",
    ),
    "kuramoto_noisy_trajectory": (
        "(theta0, omega, coupling, diffusion, dt, noise)",
        "Stochastic (noisy) Euler–Maruyama forward trajectory of the networked Kuramoto flow (binding).",
    ),
    "hypergeometric_envelope_batch": (
        "(times, alpha, beta, gamma_width)",
        "Compute hypergeometric pulse envelope for an array of time points.",
    ),
    "ici_mixing_angle_batch": (
        "(times, t_total, theta_jump)",
        "Build complete ICI mixing angle array.",
    ),
    "ici_three_level_evolution_batch": (
        "(times, omega_p, omega_s, gamma)",
        "Evolve a three-level Lambda system under an ICI pulse sequence with decay\n"
        "from the excited state.\n"
        "\n"
        "Returns the populations (P_g, P_e, P_s) at every time point, flattened.",
    ),
    "rabi_pi_amplitude_fit": (
        "(amplitudes, excited_population)",
        "Estimate a pi-pulse amplitude from a sampled Rabi sweep.",
    ),
    "qpetri_state_metrics": ("(probabilities)", None),
    "qpetri_sample_marking": ("(probabilities, shots, seed)", None),
    "qpetri_transition_activity": (
        "(w_in_flat, marking, thresholds, n_transitions, n_places, sparsity_eps)",
        None,
    ),
    "qpetri_campaign_aggregate": (
        "(output_markings_flat, transition_activity_flat, entropies, purities, n_steps, "
        "n_places, n_transitions)",
        None,
    ),
    "brute_mpc": (
        "(b_flat, target, dim, horizon)",
        "Brute-force optimal binary MPC: enumerate all 2^horizon action sequences.\n"
        "Parallelised with the thread pool for horizon > 10.\n"
        "\n"
        "Returns (optimal_actions, optimal_cost, all_costs, n_evaluated).",
    ),
    "score_regions_batch": (
        "(gate_errors_flat, n_qubits, region_offsets, region_qubits)",
        "Compute quality scores for multiple regions in parallel.\n"
        "\n"
        "Each region is a slice of qubit indices. Returns (connectivity, fidelity, composite)\n"
        "for each region.\n"
        "\n"
        "gate_errors_flat: n×n flat array of two-qubit gate error rates\n"
        "region_offsets: [start0, end0, start1, end1, ...] into region_qubits\n"
        "region_qubits: concatenated qubit indices for all regions",
    ),
}


def test_all_is_the_registration_order_of_the_built_functions():
    assert oqe.__all__ == [n for n in REGISTRATION_ORDER if n in GOLDEN]


def test_every_text_signature_and_docstring():
    actual = {n: (getattr(oqe, n).__text_signature__, getattr(oqe, n).__doc__) for n in oqe.__all__}
    assert actual == GOLDEN
