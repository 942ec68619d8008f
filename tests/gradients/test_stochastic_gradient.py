import itertools
import re

import numpy as np
import pytest

import orvane_quantum_engine as oqe
from support.arrays import misaligned

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."
Z95 = 1.959963984540054
NAN, INF = float("nan"), float("inf")

spsa = oqe.spsa_gradient_native
shift = oqe.parameter_shift_gradient_uncertainty_native
score = oqe.score_function_gradient_native


def arr(x):
    return np.array(x, dtype=np.float64)


def mask(x):
    return np.array(x, dtype=bool)


def check_estimate(result, gradient, variance, z=Z95, rtol=1e-12, atol=1e-15):
    g, se, cov, radius = result
    p = len(gradient)
    for a in result:
        assert a.dtype == np.float64 and a.flags.c_contiguous and a.flags.writeable
    assert g.shape == se.shape == radius.shape == (p,) and cov.shape == (p, p)
    np.testing.assert_allclose(g, gradient, rtol=rtol, atol=atol)
    np.testing.assert_allclose(np.diag(cov), variance, rtol=rtol, atol=atol)
    np.testing.assert_array_equal(se, np.sqrt(np.diag(cov)))
    np.testing.assert_array_equal(radius, se * z)


# --- SPSA ----------------------------------------------------------------

def spsa_args(rng, n=6, p=3, train=(True, False, True), r=0.05):
    train = mask(train)
    pert = rng.choice([-1.0, 1.0], size=(n, p)) * train
    return dict(
        plus_values=rng.normal(size=n), minus_values=rng.normal(size=n), perturbations=pert,
        plus_variances=rng.uniform(0.1, 1.0, n), minus_variances=rng.uniform(0.1, 1.0, n),
        plus_shots=rng.integers(50, 500, n).astype(float),
        minus_shots=rng.integers(50, 500, n).astype(float),
        trainable=train, perturbation_radius=r,
    )


def spsa_reference(a):
    n = len(a["plus_values"])
    r = a["perturbation_radius"]
    train = a["trainable"]
    diff = a["plus_values"] - a["minus_values"]
    with np.errstate(divide="ignore"):
        samples = np.where(train, diff[:, None] / (a["perturbations"] * 2 * r), 0.0)
    shot = np.sum(a["plus_variances"] / a["plus_shots"] + a["minus_variances"] / a["minus_shots"]) / (4 * r * r)
    spread = samples.var(axis=0, ddof=1) / n if n > 1 else np.zeros(len(train))
    var = np.where(train, shot / n**2 + spread, 0.0)
    return np.where(train, samples.mean(axis=0), 0.0), var


@pytest.mark.parametrize("n, train", [(1, (True, True)), (2, (False, True)), (9, (True, False, True, True))])
def test_spsa_against_numpy(rng, n, train):
    a = spsa_args(rng, n=n, p=len(train), train=train)
    g, v = spsa_reference(a)
    check_estimate(spsa(**a), g, v)
    check_estimate(spsa(**a, confidence_z=3.0), g, v, z=3.0)


def test_spsa_averaged_over_all_directions_recovers_a_linear_gradient():
    slope = arr([0.7, -1.3, 2.1])
    theta = arr([0.2, 0.4, -0.1])
    r = 0.125
    dirs = arr(list(itertools.product([-1.0, 1.0], repeat=3)))
    f = lambda x: x @ slope
    plus = np.array([f(theta + r * d) for d in dirs])
    minus = np.array([f(theta - r * d) for d in dirs])
    n = len(dirs)
    g, se, cov, _ = spsa(plus, minus, dirs, np.zeros(n), np.zeros(n), np.ones(n), np.ones(n),
                         mask([1, 1, 1]), r)
    np.testing.assert_allclose(g, slope, atol=1e-14)


def test_spsa_single_repetition_is_shot_noise_only():
    r = 0.1
    out = spsa(arr([1.0]), arr([0.5]), arr([[1, -1]]), arr([0.2]), arr([0.3]), arr([10]), arr([20]),
               mask([1, 1]), r)
    v = (0.2 / 10 + 0.3 / 20) / (4 * r * r)
    check_estimate(out, [2.5, -2.5], [v, v])


def test_spsa_two_repetitions_spread_term():
    # samples 1 and 3 with r = 0.5: plus - minus equals the sample
    out = spsa(arr([1.0, 3.0]), arr([0.0, 0.0]), arr([[1.0], [1.0]]), np.zeros(2), np.zeros(2),
               np.ones(2), np.ones(2), mask([1]), 0.5)
    assert out[0][0] == 2.0 and out[2][0, 0] == 1.0


def test_spsa_all_frozen_gives_zeros():
    out = spsa(arr([1.0, 2.0]), arr([0.0, 5.0]), np.zeros((2, 3)), np.ones(2), np.ones(2), np.ones(2),
               np.ones(2), mask([0, 0, 0]), 0.1)
    for a in out:
        assert np.all(a == 0) and not np.any(np.signbit(a))
    assert out[2].shape == (3, 3)


def test_spsa_negative_zero_samples_average_to_negative_zero():
    g = spsa(arr([1.0, 2.0]), arr([1.0, 2.0]), arr([[-1.0], [-1.0]]), np.zeros(2), np.zeros(2),
             np.ones(2), np.ones(2), mask([1]), 0.1)[0]
    assert g[0] == 0 and np.signbit(g[0])


def test_spsa_layouts(rng):
    a = spsa_args(rng, n=5, p=4, train=(1, 1, 0, 1))
    ref = spsa(**a)
    a["perturbations"] = np.asfortranarray(a["perturbations"])
    for x, y in zip(spsa(**a), ref):
        np.testing.assert_array_equal(x, y)
    a["perturbations"] = np.ascontiguousarray(a["perturbations"][:, ::-1])[:, ::-1]
    for x, y in zip(spsa(**a), ref):
        np.testing.assert_array_equal(x, y)


SPSA_NAMES = ["plus_values", "minus_values", "plus_variances", "minus_variances", "plus_shots",
              "minus_shots", "trainable"]


@pytest.mark.parametrize("name", SPSA_NAMES)
def test_spsa_one_dimensional_inputs_are_read_in_place(rng, name):
    a = spsa_args(rng)
    a[name] = np.repeat(a[name], 2)[::2]
    with pytest.raises(TypeError, match=re.escape(NOT_CONTIGUOUS)):
        spsa(**a)


def spsa_case(**changes):
    base = dict(
        plus_values=arr([1.0, 2.0]), minus_values=arr([0.5, 1.0]), perturbations=arr([[1, 0], [-1, -0.0]]),
        plus_variances=arr([0.1, 0.2]), minus_variances=arr([0.1, 0.2]), plus_shots=arr([10, 10]),
        minus_shots=arr([10, 10]), trainable=mask([1, 0]), perturbation_radius=0.1, confidence_z=Z95,
    )
    base.update(changes)
    return base


SPSA_ERRORS = [
    (dict(plus_values=arr([]), minus_values=arr([NAN])), "plus_values must be non-empty"),
    (dict(plus_values=arr([1, INF]), minus_values=arr([])), "plus_values[1] must be finite, got inf"),
    (dict(minus_values=arr([]), perturbations=np.zeros((0, 2))), "minus_values must be non-empty"),
    (dict(minus_values=arr([1.0]), perturbations=np.zeros((0, 2))),
     "minus_values length must match plus_values length: 1 != 2"),
    (dict(perturbations=arr([[1, 0]]), perturbation_radius=-1.0),
     "perturbation row count must match repetitions: 1 != 2"),
    (dict(perturbation_radius=0.0, confidence_z=NAN), "perturbation_radius must be a finite positive value, got 0"),
    (dict(perturbation_radius=INF), "perturbation_radius must be a finite positive value, got inf"),
    (dict(confidence_z=0.0, trainable=mask([])), "confidence_z must be a finite positive value, got 0"),
    (dict(confidence_z=-INF), "confidence_z must be a finite positive value, got -inf"),
    (dict(trainable=mask([]), perturbations=np.zeros((2, 0))), "trainable mask must be non-empty"),
    (dict(perturbations=np.zeros((2, 0)), trainable=mask([1, 1, 1])),
     "perturbation row 0 width must match trainable mask: 0 != 3"),
    (dict(perturbations=arr([[1, 0], [NAN, 0.5]])), "perturbations[1][0] must be finite, got NaN"),
    (dict(perturbations=arr([[1, 0.5], [1, 0]])), "frozen perturbations[0][1] must be 0, got 0.5"),
    (dict(perturbations=arr([[0.5, 0], [1, 0]])), "trainable perturbations[0][0] must be +/-1, got 0.5"),
    (dict(perturbations=arr([[1, 0], [-0.0, 0]])), "trainable perturbations[1][0] must be +/-1, got -0"),
    (dict(plus_variances=arr([]), minus_variances=arr([NAN])), "plus_variances must be non-empty"),
    (dict(minus_variances=arr([0.1, -INF]), plus_shots=arr([])), "minus_variances[1] must be finite, got -inf"),
    (dict(plus_shots=arr([NAN]), plus_variances=arr([1.0])), "plus_shots[0] must be finite, got NaN"),
    (dict(plus_shots=arr([2.5]), minus_shots=arr([NAN])), "plus_shots[0] must be a positive integer count, got 2.5"),
    (dict(plus_shots=arr([10, 0]), minus_shots=arr([NAN])), "plus_shots[1] must be a positive integer count, got 0"),
    (dict(minus_shots=arr([INF])), "minus_shots[0] must be finite, got inf"),
    (dict(minus_shots=arr([-3.0])), "minus_shots[0] must be a positive integer count, got -3"),
    (dict(plus_variances=arr([-1.0]), minus_shots=arr([1.0])), "plus_variances length must match repetitions: 1 != 2"),
    (dict(minus_shots=arr([1.0, 2.0, 3.0]), minus_variances=arr([-1.0, 0])),
     "minus_shots length must match repetitions: 3 != 2"),
    (dict(plus_variances=arr([0.1, -1e-300]), minus_variances=arr([-1.0, 0])),
     "plus_variances[1] must be non-negative, got -0." + "0" * 299 + "1"),
    (dict(minus_variances=arr([-2.0, 0])), "minus_variances[0] must be non-negative, got -2"),
]


@pytest.mark.parametrize("changes, message", SPSA_ERRORS)
def test_spsa_errors_in_order(changes, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        spsa(**spsa_case(**changes))


def test_spsa_accepts_edge_values():
    out = spsa(**spsa_case(plus_shots=arr([1e20, 1]), plus_variances=arr([-0.0, 0.0]),
                           perturbations=arr([[-1, -0.0], [1, 0.0]])))
    assert out[0][1] == 0 and out[2][1, 1] == 0


# --- parameter shift -----------------------------------------------------

def test_parameter_shift_recovers_the_ry_derivative():
    # <Z> of Ry(θ)|0> is cos θ; the two-term rule with shifts ±π/2 is exact.
    theta = arr([0.3, -1.2, 2.5])
    plus = np.cos(theta + np.pi / 2)[None, :]
    minus = np.cos(theta - np.pi / 2)[None, :]
    ones = np.ones((1, 3))
    g, se, cov, radius = shift(plus, minus, ones, ones, 100 * ones, 100 * ones, arr([0.5]), mask([1, 1, 1]))
    np.testing.assert_allclose(g, -np.sin(theta), atol=1e-15)
    np.testing.assert_allclose(np.diag(cov), 0.25 * (1 / 100 + 1 / 100))


def test_parameter_shift_four_term_rule_recovers_a_two_frequency_derivative():
    # f(θ) = sin θ + 0.3 sin 2θ has frequencies 1 and 2; the equidistant rule
    # for two frequencies uses shifts π/4 and 3π/4 with weights (2 ± √2)/4.
    theta = arr([0.4, 1.9])
    f = lambda x: np.sin(x) + 0.3 * np.sin(2 * x)
    shifts = arr([np.pi / 4, 3 * np.pi / 4])
    coeffs = arr([(2 + np.sqrt(2)) / 4, -(2 - np.sqrt(2)) / 4])
    plus = f(theta[None, :] + shifts[:, None])
    minus = f(theta[None, :] - shifts[:, None])
    ones = np.ones((2, 2))
    g = shift(plus, minus, ones, ones, ones, ones, coeffs, mask([1, 1]))[0]
    np.testing.assert_allclose(g, np.cos(theta) + 0.6 * np.cos(2 * theta), atol=1e-14)


def test_parameter_shift_against_numpy(rng):
    s, p = 4, 5
    a = dict(plus_values=rng.normal(size=(s, p)), minus_values=rng.normal(size=(s, p)),
             plus_variances=rng.uniform(0, 1, (s, p)), minus_variances=rng.uniform(0, 1, (s, p)),
             plus_shots=rng.integers(1, 1000, (s, p)).astype(float),
             minus_shots=rng.integers(1, 1000, (s, p)).astype(float),
             coefficients=arr([0.5, -0.25, 0.0, 1.5]), trainable=mask([1, 0, 1, 1, 0]))
    c = a["coefficients"][:, None]
    t = a["trainable"]
    g = np.where(t, np.sum(c * (a["plus_values"] - a["minus_values"]), axis=0), 0.0)
    v = np.where(t, np.sum(c**2 * (a["plus_variances"] / a["plus_shots"]
                                   + a["minus_variances"] / a["minus_shots"]), axis=0), 0.0)
    out = shift(**a, confidence_z=2.5)
    check_estimate(out, g, v, z=2.5)
    assert np.count_nonzero(out[2] - np.diag(np.diag(out[2]))) == 0
    # transposed / Fortran views are read in logical order
    b = dict(a)
    for key in ["plus_values", "minus_values", "plus_variances", "minus_variances", "plus_shots", "minus_shots"]:
        b[key] = np.asfortranarray(a[key])
    b["plus_values"] = np.ascontiguousarray(a["plus_values"].T).T
    for x, y in zip(shift(**b, confidence_z=2.5), out):
        np.testing.assert_array_equal(x, y)


def test_parameter_shift_zero_coefficient_contributes_nothing():
    plus, minus = arr([[1.0], [5.0]]), arr([[0.0], [-7.0]])
    ones = np.ones((2, 1))
    a = shift(plus, minus, ones, ones, ones, ones, arr([-0.5, 0.0]), mask([1]))
    b = shift(plus[:1], minus[:1], ones[:1], ones[:1], ones[:1], ones[:1], arr([-0.5]), mask([1]))
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)
    assert a[0][0] == -0.5


def shift_case(**changes):
    ones = np.ones((2, 3))
    base = dict(plus_values=ones.copy(), minus_values=ones.copy(), plus_variances=ones.copy(),
                minus_variances=ones.copy(), plus_shots=ones.copy(), minus_shots=ones.copy(),
                coefficients=arr([0.5, -0.5]), trainable=mask([1, 0, 1]), confidence_z=Z95)
    base.update(changes)
    return base


def with_entry(value, shape=(2, 3), at=(1, 2)):
    a = np.ones(shape)
    a[at] = value
    return a


SHIFT_ERRORS = [
    (dict(plus_values=np.zeros((0, 3)), coefficients=arr([NAN])), "plus_values must have at least one shift term"),
    (dict(plus_values=np.zeros((2, 0))), "plus_values must have at least one parameter column"),
    (dict(plus_values=with_entry(NAN), minus_values=np.ones((3, 3))), "plus_values[1][2] must be finite, got NaN"),
    (dict(minus_values=np.ones((3, 3)), plus_variances=with_entry(NAN)),
     "minus_values shape must be (2, 3), got (3, 3)"),
    (dict(minus_values=with_entry(INF, (3, 3))), "minus_values[1][2] must be finite, got inf"),
    (dict(minus_values=np.zeros((0, 3))), "minus_values must have at least one shift term"),
    (dict(plus_variances=np.ones((2, 2)), minus_variances=with_entry(NAN)),
     "plus_variances shape must be (2, 3), got (2, 2)"),
    (dict(minus_variances=with_entry(-INF), plus_shots=np.zeros((2, 0)),), "minus_variances[1][2] must be finite, got -inf"),
    (dict(plus_shots=np.zeros((2, 0)), minus_shots=with_entry(NAN)), "plus_shots must have at least one parameter column"),
    (dict(minus_shots=np.ones((1, 3)), coefficients=arr([])), "minus_shots shape must be (2, 3), got (1, 3)"),
    (dict(coefficients=arr([1.0]), trainable=mask([])), "coefficients length must match shift term count: 1 != 2"),
    (dict(trainable=mask([1]), coefficients=arr([NAN, 1])), "trainable length must match parameter count: 1 != 3"),
    (dict(coefficients=arr([1, -INF]), confidence_z=0.0), "coefficients[1] must be finite, got -inf"),
    (dict(confidence_z=0.0, plus_variances=with_entry(-1)), "confidence_z must be a finite positive value, got 0"),
    (dict(plus_variances=with_entry(-1.0), plus_shots=with_entry(0.5)), "plus_variances[1][2] must be non-negative, got -1"),
    (dict(minus_variances=with_entry(-0.5, at=(0, 1)), plus_shots=with_entry(0.5)),
     "minus_variances[0][1] must be non-negative, got -0.5"),
    (dict(plus_shots=with_entry(0.5), minus_shots=with_entry(0)), "plus_shots[1][2] must be a positive integer count, got 0.5"),
    (dict(minus_shots=with_entry(0.0, at=(0, 0))), "minus_shots[0][0] must be a positive integer count, got 0"),
]


@pytest.mark.parametrize("changes, message", SHIFT_ERRORS)
def test_parameter_shift_errors_in_order(changes, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        shift(**shift_case(**changes))


@pytest.mark.parametrize("name", ["coefficients", "trainable"])
def test_parameter_shift_vectors_read_in_place(name):
    a = shift_case(plus_values=np.zeros((0, 3)))
    a[name] = np.repeat(a[name], 2)[::2]
    with pytest.raises(TypeError, match=re.escape(NOT_CONTIGUOUS)):
        shift(**a)
    a[name] = misaligned(a[name]) if name == "coefficients" else a[name]
    with pytest.raises(TypeError, match=re.escape(NOT_CONTIGUOUS)):
        shift(**a)


def test_parameter_shift_all_frozen_is_zero():
    out = shift(**shift_case(trainable=mask([0, 0, 0]), plus_shots=with_entry(1e20), minus_variances=with_entry(-0.0)))
    for a in out:
        assert np.all(a == 0)


# --- score function ------------------------------------------------------

def score_reference(rewards, scores, train, baseline):
    x = scores * (rewards - baseline)[:, None] * train
    m = len(rewards)
    cov = np.cov(x, rowvar=False, ddof=1) / m
    cov = cov * np.outer(train, train)
    return x.mean(axis=0), cov


@pytest.mark.parametrize("m, train, baseline", [
    (2, (1, 1), 0.0), (7, (1, 0, 1, 1), 0.3), (40, (0, 1, 1, 0, 1), -1.5),
])
def test_score_function_against_numpy(rng, m, train, baseline):
    rewards = rng.normal(size=m)
    scores = rng.normal(size=(m, len(train)))
    train = mask(train)
    g_ref, cov_ref = score_reference(rewards, scores, train, baseline)
    g, se, cov, radius = score(rewards, scores, train, baseline=baseline, confidence_z=1.5)
    np.testing.assert_allclose(g, g_ref, rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(cov, cov_ref, rtol=1e-10, atol=1e-15)
    np.testing.assert_array_equal(cov, cov.T)
    assert np.all(cov[~train] == 0) and np.all(cov[:, ~train] == 0)
    np.testing.assert_array_equal(g[~train], 0.0)
    np.testing.assert_array_equal(se, np.sqrt(np.diag(cov)))
    np.testing.assert_array_equal(radius, se * 1.5)
    # layout of score_vectors does not matter
    for x, y in zip(score(rewards, np.asfortranarray(scores), train, baseline, 1.5), (g, se, cov, radius)):
        np.testing.assert_array_equal(x, y)


def test_score_function_is_unbiased_for_a_gaussian_policy():
    # θ is the mean of a unit Gaussian policy and the reward is -(a - 1)^2,
    # so the exact gradient of the expected reward is -2(θ - 1).
    rng = np.random.default_rng(5)
    theta = 0.25
    a = rng.normal(theta, 1.0, size=200_000)
    rewards = -(a - 1.0) ** 2
    g, se, _, radius = score(rewards, (a - theta)[:, None], mask([1]), baseline=-1.5)
    assert abs(g[0] - (-2 * (theta - 1))) < 4 * se[0]
    assert radius[0] == se[0] * Z95


def test_score_function_negative_zero_column():
    g = score(arr([1.0, 2.0]), arr([[-0.0, 1.0], [-0.0, 2.0]]), mask([1, 1]))[0]
    assert np.signbit(g[0])


def score_case(**changes):
    base = dict(rewards=arr([1.0, 2.0, 3.0]), score_vectors=np.ones((3, 2)), trainable=mask([1, 0]),
                baseline=0.0, confidence_z=Z95)
    base.update(changes)
    return base


SCORE_ERRORS = [
    (dict(rewards=arr([]), score_vectors=np.zeros((0, 2))), "rewards must be non-empty"),
    (dict(rewards=arr([1, NAN]), score_vectors=np.zeros((0, 2))), "rewards[1] must be finite, got NaN"),
    (dict(rewards=arr([1.0]), score_vectors=np.zeros((0, 2))), "score-function estimator requires at least two rewards"),
    (dict(score_vectors=np.zeros((0, 2)), trainable=mask([])), "score_vectors must have at least one shift term"),
    (dict(score_vectors=np.zeros((3, 0))), "score_vectors must have at least one parameter column"),
    (dict(score_vectors=with_entry(INF, (4, 2), (3, 1))), "score_vectors[3][1] must be finite, got inf"),
    (dict(score_vectors=np.ones((4, 2)), trainable=mask([])), "score_vectors row count must match rewards length: 4 != 3"),
    (dict(trainable=mask([1, 1, 1]), baseline=NAN), "trainable length must match parameter count: 3 != 2"),
    (dict(trainable=mask([0, 0]), baseline=NAN), "score-function estimator requires at least one trainable parameter"),
    (dict(baseline=NAN, confidence_z=0.0), "baseline must be finite, got NaN"),
    (dict(baseline=-INF), "baseline must be finite, got -inf"),
    (dict(confidence_z=0.0), "confidence_z must be a finite positive value, got 0"),
]


@pytest.mark.parametrize("changes, message", SCORE_ERRORS)
def test_score_function_errors_in_order(changes, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        score(**score_case(**changes))


@pytest.mark.parametrize("name", ["rewards", "trainable"])
def test_score_function_vectors_read_in_place(name):
    a = score_case(rewards=arr([1.0, 2.0]))
    a[name] = np.repeat(a[name], 2)[::2]
    with pytest.raises(TypeError, match=re.escape(NOT_CONTIGUOUS)):
        score(**a)


def test_score_function_converts_all_arguments_before_checking():
    with pytest.raises(TypeError) as info:
        score(arr([]), np.ones((2, 2)), mask([1, 1]), baseline=None)
    assert "while processing 'baseline'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        score(arr([1, 2]), np.ones((2, 2)), mask([1, 1]), 0.0, None)


def test_empty_vectors_skip_the_layout_check():
    empty = np.zeros(4)[::2][:0]
    with pytest.raises(ValueError, match="^rewards must be non-empty$"):
        score(empty, np.ones((2, 2)), mask([1, 1]))


def test_result_is_a_plain_tuple_of_new_arrays(rng):
    a = spsa_args(rng)
    out = spsa(**a)
    assert type(out) is tuple and len(out) == 4
    assert out[2].shape == (3, 3) and out[2].flags.c_contiguous
