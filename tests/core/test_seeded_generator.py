"""The seeded generator: ChaCha12 blocks, PCG32 key expansion and the draw
stream, checked against published ChaCha known-answer vectors and an
independent pure-Python construction of the same stream."""

import random

import pytest

from support import native_probe
from support.seeded_reference import M64, RefGenerator, ref_block, ref_draws, ref_key


# Published keystreams for the all-zero 256-bit key and all-zero 64-bit IV.
ZERO_KEY_KAT = [
    (20, 0, "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"),
    (12, 0, "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
            "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"),
    (12, 1, "0bd58841203e74fe86fc71338ce0173dc628ebb719bdcbcc151585214cc089b4"
            "42258dcda14cf111c602b8971b8cc843e91e46ca905151c02744a6b017e69316"),
    (8, 0, "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
           "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"),
]


@pytest.mark.parametrize("rounds, counter, expected", ZERO_KEY_KAT)
def test_reference_block_matches_published_vectors(rounds, counter, expected):
    assert ref_block(bytes(32), counter, 0, rounds).hex() == expected


# ------------------------------------------------------------------- driver

@pytest.fixture(scope="module")
def driver(tmp_path_factory):
    return native_probe.build(tmp_path_factory.mktemp("generator"), "generator_driver.cpp",
                              ["core/seeded_generator.cpp"])


def words_of(res):
    return [int(line, 16) for line in res.stdout.split()]


def block_bytes(words):
    return b"".join(w.to_bytes(4, "little") for w in words)


@pytest.mark.parametrize("counter, expected",
                         [(c, kat) for r, c, kat in ZERO_KEY_KAT if r == 12])
def test_chacha12_block_published_vectors(driver, counter, expected):
    res = native_probe.run(driver, "block", "00" * 32, counter, 0)
    assert block_bytes(words_of(res)).hex() == expected


_rnd = random.Random(7)
BLOCK_CASES = [
    (bytes(range(32)), 0, 0),
    (bytes(range(32)), 5, 0x0706050403020100),
    (bytes(_rnd.getrandbits(8) for _ in range(32)), 1 << 32, 0),  # counter in word 13
    (bytes(_rnd.getrandbits(8) for _ in range(32)), (1 << 32) - 1, 1),
    (bytes([0xFF] * 32), M64, M64),
    (bytes(_rnd.getrandbits(8) for _ in range(32)), _rnd.getrandbits(64), _rnd.getrandbits(64)),
]


@pytest.mark.parametrize("key_bytes, counter, nonce", BLOCK_CASES)
def test_chacha12_block_matches_reference(driver, key_bytes, counter, nonce):
    res = native_probe.run(driver, "block", key_bytes.hex(), counter, nonce)
    assert block_bytes(words_of(res)) == ref_block(key_bytes, counter, nonce, 12)


SEEDS = [0, 1, 2, 42, 2**32, M64 - 1, M64, 0x9E3779B97F4A7C15]


@pytest.mark.parametrize("seed", SEEDS)
def test_pcg32_key_expansion(driver, seed):
    assert words_of(native_probe.run(driver, "key", seed)) == ref_key(seed)


@pytest.mark.parametrize("seed", SEEDS)
def test_draw_stream_matches_reference(driver, seed):
    # 70 draws span three refills: draw 33 starts counters 4..7, draw 65 8..11.
    res = native_probe.run(driver, "draws", seed, 70)
    assert [int(v) for v in res.stdout.split()] == ref_draws(seed, 70)


# The first draws of a few seeds, fixed once: the stream is part of the
# module's interface and must never change.
PINNED = {
    0: [0xBB2A3FB2CD2C6F7F, 0xC6017C948E27697B, 0x069DC102CF310A16],
    1: [0xF9681A64D3301861, 0xB0F4D125CC0D694A, 0x6D8FC15A3248C9DA],
    42: [0x86CC7763222724A2, 0x8AF00A133FAD517D, 0xA2EF6071DE5134D1],
    M64: [0x0FA798482E3D5FB8, 0x0A3370B44112469E, 0x12A43D6F65C61658],
}


@pytest.mark.parametrize("seed", sorted(PINNED))
def test_pinned_first_draws(driver, seed):
    res = native_probe.run(driver, "draws", seed, 3)
    assert [int(v) for v in res.stdout.split()] == PINNED[seed]


@pytest.mark.parametrize("seed", [0, 3, M64])
def test_draw_unit_is_top_53_bits_scaled(driver, seed):
    draws = [int(v) for v in native_probe.run(driver, "draws", seed, 100).stdout.split()]
    units = [float.fromhex(v) for v in native_probe.run(driver, "units", seed, 100).stdout.split()]
    assert units == [(w >> 11) * 2.0**-53 for w in draws]
    assert all(0.0 <= u < 1.0 for u in units)


def test_reference_generator_draws_the_reference_stream():
    g = RefGenerator(5)
    assert [g.draw_u64() for _ in range(40)] == ref_draws(5, 40)


def test_stream_is_a_function_of_the_seed_alone(driver):
    first = native_probe.run(driver, "draws", 12345, 40).stdout
    assert native_probe.run(driver, "draws", 12345, 40).stdout == first
    assert native_probe.run(driver, "draws", 12346, 40).stdout != first


# ------------------------------------------------- four-block implementations

def block_paths(driver):
    return native_probe.run(driver, "paths").stdout.split()


def test_every_x86_build_has_the_vector_paths(driver):
    import platform
    paths = block_paths(driver)
    assert paths[:2] == ["scalar", "dispatch"]
    if platform.machine() in ("x86_64", "AMD64"):
        assert "sse2" in paths


_rnd4 = random.Random(11)
BLOCKS4_CASES = [
    pytest.param(bytes(32), 0, id="zero-key"),
    pytest.param(bytes(range(32)), 4, id="second-refill"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), (1 << 32) - 4, id="no-carry"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), (1 << 32) - 3,
                 id="carry-after-block-2"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), (1 << 32) - 1,
                 id="carry-after-block-0"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), (5 << 32) - 2,
                 id="carry-into-5"),
    pytest.param(bytes([0xFF] * 32), M64 - 3, id="last-four-counters"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), M64 - 1,
                 id="wrap-after-block-1"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), M64, id="wrap-after-block-0"),
    pytest.param(bytes(_rnd4.getrandbits(8) for _ in range(32)), _rnd4.getrandbits(64),
                 id="random"),
]


@pytest.mark.parametrize("path", ["scalar", "dispatch", "sse2", "avx2"])
@pytest.mark.parametrize("key_bytes, counter", BLOCKS4_CASES)
def test_four_blocks_match_reference(driver, path, key_bytes, counter):
    if path not in block_paths(driver):
        pytest.skip(f"no {path} path on this machine")
    res = native_probe.run(driver, "blocks4", path, key_bytes.hex(), counter)
    expected = b"".join(ref_block(key_bytes, (counter + b) & M64, 0, 12) for b in range(4))
    assert block_bytes(words_of(res)) == expected


def test_four_block_paths_agree_on_many_keys_and_counters(driver):
    # The scalar path is checked against the reference above; here every
    # other path must reproduce it on keys and counters the driver draws
    # itself, three quarters of them next to a carry or the 64-bit wrap.
    res = native_probe.run(driver, "compare", 20000)
    assert res.stdout.split("\n")[-2:] == ["checked 20000", ""]


@pytest.mark.parametrize("path", ["scalar", "dispatch", "sse2", "avx2"])
@pytest.mark.parametrize("seed", [0, 12345, M64 - 3])  # the last wraps after lane 3
def test_eight_stream_blocks_match_eight_reference_generators(driver, path, seed):
    if path not in block_paths(driver):
        pytest.skip(f"no {path} path on this machine")
    # Five blocks: draws 1 .. 40 of each stream, across the second refill.
    draws = [int(v) for v in native_probe.run(driver, "lanes", path, seed, 5).stdout.split()]
    assert draws == [w for lane in range(8) for w in ref_draws((seed + lane) & M64, 40)]
