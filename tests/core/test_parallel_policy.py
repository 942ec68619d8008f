"""Every kernel that splits its work takes a parallel policy; run natively,
without Python, the pool must reproduce the sequential result bit for bit on
inputs that the pool really splits."""

import pytest

from support import native_probe

KERNELS = ["parity_filter_mask_even", "parity_filter_mask_odd", "correlation_matrix_xy",
           "pec_sample_parallel", "guess_extrapolate", "hypergeometric_envelope",
           "ici_mixing_angle", "brute_mpc_costs", "score_regions"]


@pytest.fixture(scope="module")
def results(tmp_path_factory):
    exe = native_probe.kernels_driver(tmp_path_factory.mktemp("kernels"))
    lines = native_probe.run(exe, "policies",
                             env={"ORVANE_QUANTUM_ENGINE_NUM_THREADS": "4"}).stdout.splitlines()
    assert lines[0] == "threads 4"
    return {name: rest for name, *rest in map(str.split, lines[1:])}


def test_every_parallel_kernel_is_checked(results):
    assert sorted(results) == sorted(KERNELS)


@pytest.mark.parametrize("kernel", KERNELS)
def test_pool_equals_sequential_bit_for_bit(results, kernel):
    verdict, items, grain = results[kernel]
    # At least one piece per thread, so the comparison is not sequential
    # against sequential.
    assert int(items) >= 4 * int(grain)
    assert verdict == "identical"
