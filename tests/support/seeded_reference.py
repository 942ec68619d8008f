"""A pure-Python construction of the seeded generator's stream (ChaCha12
in Bernstein's layout keyed by the PCG32 seed expansion), written from the
cipher's definition as an independent reference for the tests."""

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1


def _rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def _quarter(x, a, b, c, d):
    x[a] = (x[a] + x[b]) & M32
    x[d] = _rotl(x[d] ^ x[a], 16)
    x[c] = (x[c] + x[d]) & M32
    x[b] = _rotl(x[b] ^ x[c], 12)
    x[a] = (x[a] + x[b]) & M32
    x[d] = _rotl(x[d] ^ x[a], 8)
    x[c] = (x[c] + x[d]) & M32
    x[b] = _rotl(x[b] ^ x[c], 7)


def ref_block(key_bytes, counter, nonce, rounds):
    """Bernstein's ChaCha block (64-bit counter, 64-bit nonce) as bytes."""
    state = [int.from_bytes(b"expand 32-byte k"[i:i + 4], "little") for i in range(0, 16, 4)]
    state += [int.from_bytes(key_bytes[i:i + 4], "little") for i in range(0, 32, 4)]
    state += [counter & M32, counter >> 32, nonce & M32, nonce >> 32]
    x = list(state)
    for _ in range(rounds // 2):
        _quarter(x, 0, 4, 8, 12)
        _quarter(x, 1, 5, 9, 13)
        _quarter(x, 2, 6, 10, 14)
        _quarter(x, 3, 7, 11, 15)
        _quarter(x, 0, 5, 10, 15)
        _quarter(x, 1, 6, 11, 12)
        _quarter(x, 2, 7, 8, 13)
        _quarter(x, 3, 4, 9, 14)
    return b"".join(((a + b) & M32).to_bytes(4, "little") for a, b in zip(x, state))


def ref_key(seed):
    s, words = seed, []
    for _ in range(8):
        s = (s * 6364136223846793005 + 11634580027462260723) & M64
        x = (((s >> 18) ^ s) >> 27) & M32
        r = s >> 59
        words.append(((x >> r) | (x << (32 - r))) & M32)
    return words


def ref_draws(seed, count):
    key_bytes = b"".join(w.to_bytes(4, "little") for w in ref_key(seed))
    words, counter = [], 0
    while len(words) < 2 * count:
        for b in range(4):
            blk = ref_block(key_bytes, counter + b, 0, 12)
            words += [int.from_bytes(blk[i:i + 4], "little") for i in range(0, 64, 4)]
        counter += 4
    return [words[2 * i] | (words[2 * i + 1] << 32) for i in range(count)]


class RefGenerator:
    """Draws from the reference stream one 64-bit word at a time."""

    def __init__(self, seed):
        self.key = b"".join(w.to_bytes(4, "little") for w in ref_key(seed))
        self.counter = 0
        self.words = []

    def draw_u64(self):
        if len(self.words) < 2:
            for b in range(4):
                blk = ref_block(self.key, self.counter + b, 0, 12)
                self.words += [int.from_bytes(blk[i:i + 4], "little") for i in range(0, 64, 4)]
            self.counter += 4
        lo, hi = self.words[0], self.words[1]
        del self.words[:2]
        return lo | (hi << 32)

    def draw_unit(self):
        return (self.draw_u64() >> 11) * 2.0**-53
