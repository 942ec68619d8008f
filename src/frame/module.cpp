// Module root: start-up and registration of the Python functions in their
// fixed order, which is also the order of __all__.
//
// Each module file declares its functions with OQE_FUNCTION; they are
// registered here in the order below, which names each exactly once.
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "frame/binding.hpp"

namespace oqe {
namespace {

// The declared size must equal the number of names. Too few would not compile, and too many would
// leave empty names that register_functions reports as undeclared. This order is the order in
// which functions are created, appended to __all__ and set on the module.
constexpr std::array<std::string_view, 177> registration_order = {
    "pec_coefficients", "pec_sample_parallel", "build_knm", "kuramoto_euler",
    "order_parameter", "order_parameter_gradient", "order_parameter_hessian", "mean_phase",
    "mean_phase_gradient", "mean_phase_hessian", "daido_order_parameter", "daido_order_parameter_gradient",
    "daido_order_parameter_hessian", "daido_mode_phase", "daido_mode_phase_gradient", "daido_mode_phase_hessian",
    "mean_field_force", "mean_field_jacobian", "daido_mean_field_force", "daido_mean_field_jacobian",
    "networked_kuramoto_force", "networked_kuramoto_jacobian", "kuramoto_interaction_energy", "kuramoto_interaction_energy_gradient",
    "kuramoto_interaction_energy_hessian", "sakaguchi_force", "sakaguchi_jacobian", "sakaguchi_mean_field_force",
    "sakaguchi_mean_field_jacobian", "triadic_mean_field_force", "triadic_mean_field_jacobian", "local_order_parameter",
    "local_order_parameter_jacobian", "local_mean_phase", "local_mean_phase_jacobian", "kuramoto_trajectory",
    "kuramoto_euler_trajectory", "kuramoto_euler_vjp", "kuramoto_rk4_trajectory", "kuramoto_rk4_vjp",
    "kuramoto_dopri_trajectory", "kuramoto_inertial_trajectory", "kuramoto_symplectic_inertial_trajectory", "kuramoto_delayed_trajectory",
    "kuramoto_noisy_trajectory", "higher_order_kuramoto_trajectory", "monitored_kuramoto_trajectory", "pt_symmetric_kuramoto_trajectory",
    "kuramoto_witness_candidate_features", "koopman_generator", "concatenated_logical_rate_native", "knm_domain_coupling",
    "biological_decode_z_errors", "free_energy_gradient_native", "hierarchical_prediction_error_native", "variational_free_energy_native",
    "plaquette_action_batch", "gauge_force_batch", "gauge_covariant_kinetic_native", "topological_charge_native",
    "dla_dimension", "dla_protected_memory_mask", "dla_protected_memory_metrics", "dla_protected_trajectory_metrics",
    "mc_xy_simulate", "state_order_param_sparse", "expectation_pauli_fast", "all_xy_expectations",
    "brute_mpc", "feedback_policy_batch", "run_realtime_feedback_loop", "analog_coupling_terms",
    "hybrid_coupling_partition", "lanczos_b_coefficients", "otoc_from_eigendecomp", "build_xy_hamiltonian_dense",
    "build_sparse_xy_hamiltonian", "lindblad_jump_ops_coo", "lindblad_anti_hermitian_diag", "magnetisation_labels",
    "order_param_from_statevector", "correlation_matrix_xy", "parity_filter_mask", "guess_extrapolate_batch",
    "fit_symmetry_decay", "score_regions_batch", "phase_qnode_fubini_study_metric_native", "phase_qnode_computational_basis_fisher_native",
    "phase_qnode_vector_jvp_native", "phase_qnode_vector_vjp_native", "phase_qnode_hessian_vector_product_native", "phase_qnode_vector_hessian_tensor_native",
    "phase_qnode_complex_derivative_contract_native", "parameter_shift_gradient_uncertainty_native", "spsa_gradient_native", "score_function_gradient_native",
    "gradient_confidence_interval_native", "matrix_2x2_eigenvalues_value", "matrix_2x2_eigenvalues_jvp", "matrix_2x2_eigenvalues_vjp",
    "matrix_2x2_eigenvalues_sum_gradient", "matrix_2x2_eigensystem_value", "matrix_2x2_eigensystem_jvp", "matrix_2x2_eigensystem_vjp",
    "matrix_2x2_eigensystem_sum_gradient", "matrix_2x2_determinant_value", "matrix_2x2_determinant_jvp", "matrix_2x2_determinant_vjp",
    "matrix_2x2_determinant_gradient", "matrix_2x2_inverse_value", "matrix_2x2_inverse_jvp", "matrix_2x2_inverse_vjp",
    "matrix_2x2_inverse_sum_gradient", "matrix_2x2_solve_value", "matrix_2x2_solve_jvp", "matrix_2x2_solve_vjp",
    "matrix_2x2_solve_sum_gradient", "symmetric_2x2_cholesky_value", "symmetric_2x2_cholesky_jvp", "symmetric_2x2_cholesky_vjp",
    "symmetric_2x2_cholesky_sum_gradient", "symmetric_2x2_eigenvalues_value", "symmetric_2x2_eigenvalues_jvp", "symmetric_2x2_eigenvalues_vjp",
    "symmetric_2x2_eigenvalues_sum_gradient", "matrix_quadratic_form_value", "matrix_quadratic_form_jvp", "matrix_quadratic_form_vjp",
    "matrix_quadratic_form_gradient", "matrix_trace_value", "matrix_trace_jvp", "matrix_trace_vjp",
    "matrix_trace_gradient", "matrix_frobenius_norm_squared_value", "matrix_frobenius_norm_squared_jvp", "matrix_frobenius_norm_squared_vjp",
    "matrix_frobenius_norm_squared_gradient", "matrix_vector_product_value", "matrix_vector_product_jvp", "matrix_vector_product_vjp",
    "matrix_vector_product_sum_gradient", "matrix_matrix_product_value", "matrix_matrix_product_jvp", "matrix_matrix_product_vjp",
    "matrix_matrix_product_sum_gradient", "vector_dot_value", "vector_dot_jvp", "vector_dot_vjp",
    "vector_dot_gradient", "vector_squared_norm_value", "vector_squared_norm_jvp", "vector_squared_norm_vjp",
    "vector_squared_norm_gradient", "program_ad_effect_ir_metadata_summary", "program_ad_effect_ir_interpret_forward", "program_ad_effect_ir_interpret_value_and_gradient",
    "program_ad_registry_metadata_mirror", "hypergeometric_envelope_batch", "ici_mixing_angle_batch", "ici_three_level_evolution_batch",
    "rabi_pi_amplitude_fit", "qpetri_transition_activity", "qpetri_state_metrics", "qpetri_sample_marking",
    "qpetri_campaign_aggregate", "sub_us_jitter_percentiles", "sub_us_tracker_summary", "nist_berlekamp_massey",
    "nist_monobit_sum", "nist_runs_counts", "nist_block_longest_runs", "frc_mrti_growth",
    "nv_odmr_spectrum", "ml_dsa_ntt", "ml_dsa_intt", "quantise_q_format",
    "cosim_classical_substep",
};

// The new reference is taken out of the Ref and never dropped, so the static pointers that keep it
// stay valid for the life of the process. checked throws if interning fails.
PyObject* interned(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    return checked(o).release();  // kept for the process
}

/// Appends `name` to the module's __all__, creating the list on first use.
void append_to_all(PyObject* module, PyObject* name) {
    // A function-local static is set up once, under the language's thread-safe static
    // initialisation. If interning throws, the next call tries again.
    static PyObject* all_name = interned("__all__");
    Ref all(PyObject_GetAttr(module, all_name));
    // Only a missing attribute is expected here. It is cleared and replaced by a new empty list,
    // while any other lookup failure propagates as the pending exception.
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonErrorSet{};
        PyErr_Clear();
        all = checked(PyList_New(0));
        if (PyObject_SetAttr(module, all_name, all.get()) < 0) throw PythonErrorSet{};
    } else if (!PyList_Check(all.get())) {
        detail::raise_not_instance(all.get(), "list");
        throw PythonErrorSet{};
    }
    // A failed append is treated as an internal failure rather than a Python error, so the pending
    // exception is cleared before the panic.
    if (PyList_Append(all.get(), name) < 0) {
        PyErr_Clear();
        panic("could not append __name__ to __all__");
    }
}

// Every declaration is checked against registration_order before anything touches the module. A
// duplicate, unlisted or undeclared function therefore panics while the module is still unchanged.
// Only then are the functions created and attached in the listed order.
void register_functions(PyObject* module) {
    static PyObject* name_attr = interned("__name__");
    std::unordered_map<std::string_view, FunctionSpec*> by_name;
    for (FunctionSpec* spec : function_registry()) {
        // emplace returns false in .second when the name is already present, which means two specs
        // share one Python name.
        auto ok = by_name.emplace(spec->name, spec).second;
        if (!ok) panic(format("function {} is declared twice", spec->name));
        // This is a linear scan of the fixed list for each spec, enough for a one-time start-up
        // check.
        if (std::find(registration_order.begin(), registration_order.end(),
                      std::string_view(spec->name)) == registration_order.end())
            panic(format("function {} has no place in the registration order", spec->name));
    }
    // This is the reverse check, so that every listed name has a spec. Together with the loop
    // above, the two sets match exactly.
    for (std::string_view name : registration_order)
        if (!by_name.contains(name)) panic(format("function {} is not declared", name));
    // The module's __name__ is fetched once and handed to make_function for every function.
    Ref module_name(PyObject_GetAttr(module, name_attr));
    if (!module_name) throw PythonErrorSet{};
    for (std::string_view name : registration_order) {
        // find always succeeds here because the check above ensured that every listed name is in
        // by_name.
        Ref fn = make_function(*by_name.find(name)->second, module, module_name.get());
        // The name comes from the created builtin itself, not from the spec. It must be a str,
        // since it becomes both an __all__ entry and an attribute name.
        Ref fn_name(PyObject_GetAttr(fn.get(), name_attr));
        if (!fn_name) throw PythonErrorSet{};
        if (!PyUnicode_Check(fn_name.get())) {
            detail::raise_not_instance(fn_name.get(), "str");
            throw PythonErrorSet{};
        }
        // __all__ gets the name before the attribute is set on the module.
        append_to_all(module, fn_name.get());
        if (PyObject_SetAttr(module, fn_name.get(), fn.get()) < 0) throw PythonErrorSet{};
    }
}

// This is the Py_mod_exec slot. It returns 0 on success and -1 with an exception set on failure. A
// non-module argument is rejected before any registration starts.
int exec_module(PyObject* module) noexcept {
    if (!PyModule_Check(module)) {
        detail::raise_not_instance(module, "module");
        return -1;
    }
    // boundary turns any C++ exception into a Python one and returns NULL. Py_None is only a
    // non-null success marker: it is compared, never returned to Python, so no reference is taken.
    PyObject* ok = detail::boundary([&]() -> PyObject* {
        register_functions(module);
        return Py_None;
    });
    return ok == nullptr ? -1 : 0;
}

// These are the multi-phase initialisation slots, ended by the {0, nullptr} sentinel that the
// interpreter requires.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// There is no per-module state (size 0) and no method table. The functions are attached by
// exec_module instead, so that registration can check them and order them.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "orvane_quantum_engine",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace oqe

// PyModuleDef_Init returns the definition itself. The interpreter then creates the module and runs
// the exec slot, so the import fails if registration does.
PyMODINIT_FUNC PyInit_orvane_quantum_engine() { return PyModuleDef_Init(&oqe::module_def); }
