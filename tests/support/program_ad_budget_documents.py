"""Short Program AD documents written to buy long replays: each under 64 KB,
each aimed at one rule whose work or memory the document's declarations do
not show (undeclared targets, reverse intermediates, sweeps, per-group and
per-step allocations, labels). The table test runs each in a child under an
address-space cap; the benchmark times each and reads its peak memory.

`DOCUMENTS[name]` is (build, interpreter): build() returns the document's
text and the inputs; interpreter is "forward", "value_and_gradient" or
"registry_mirror" (build() then returns the snapshot and no inputs, and a
refused snapshot answers {"refused": message})."""
import json
import random

from support.program_ad_arrays import ArrayProgram


def compact(program):
    """The program's text without the spaces json.dumps puts after separators."""
    return json.dumps(json.loads(program.text()), separators=(",", ":"))


def letters(p, a, n):
    """n targets named a, b, c, ... holding a * 1, a * 2, ..., a * n."""
    names = [chr(ord("a") + k) for k in range(n)]
    for k, name in enumerate(names):
        p.op("mul", [a, repr(float(k + 1))], target=name)
    return names


POWER = "linalg:matrix_power:1x1:power:{}:0:0"


# Programs of the earlier budget, each a few hundred bytes to 4 KB.

def transposed_broadcast():
    """A scalar broadcast to 2^26 elements over 64 axes, transposed (every
    coordinate worked out over all 64 axes), then summed."""
    p = ArrayProgram()
    shape = [2] * 26 + [1] * 38
    t = p.op("transpose", [p.op("broadcast_to", [p.param("a")], shape)], shape[::-1])
    p.op("sum", [t])
    return p


def one_power():
    p = ArrayProgram()
    p.op(POWER.format(1 << 26), [p.param("a")])
    return p


def power_copies():
    p = ArrayProgram()
    a = p.param("a")
    for _ in range(8):
        p.op(POWER.format(1 << 26), [a])
    return p


def sums_of_a_broadcast():
    p = ArrayProgram()
    b = p.op("broadcast_to", [p.param("a")], [1 << 26])
    total = p.op("sum", [b])
    for _ in range(7):
        total = p.op("add", [total, p.op("sum", [b])])
    return p


# Documents over [n] + [1] * (rank - 1), each with its control at rank 1:
# a broadcast walk once carried every element through all the axes of
# size one, 63 steps at rank 64, where the budget charges one operation.

def trailing_ones(n, rank):
    return [n] + [1] * (rank - 1)


def zero_product(n, rank):
    """a broadcast to [n] + [1] * (rank - 1), times 0.0, summed. The
    reverse product walks the broadcast; the broadcast's own reverse rule
    is skipped, its cotangent being zero."""
    p = ArrayProgram()
    shape = trailing_ones(n, rank)
    p.op("sum", [p.op("mul", [p.op("broadcast_to", [p.param("a")], shape), "0.0"], shape)])
    return p


def chain_of_eight(label):
    """a broadcast to [n], reshaped to [n] + [1] * (rank - 1), then eight
    effects in a row, each times 1.5 ("mul") or a broadcast to the same
    shape ("broadcast_to"), summed."""
    def build(n, rank):
        p = ArrayProgram()
        shape = trailing_ones(n, rank)
        v = p.op("reshape", [p.op("broadcast_to", [p.param("a")], [n])], shape)
        for _ in range(8):
            v = p.op("mul", [v, "1.5"], shape) if label == "mul" else p.op("broadcast_to", [v], shape)
        p.op("sum", [v])
        return p
    return build


# name: (build(n, rank), the n that spends about the whole budget).
RANKED = {
    "a broadcast times 0.0": (zero_product, 14380472),
    "8 products by 1.5": (chain_of_eight("mul"), 2516582),
    "8 broadcasts to the same shape": (chain_of_eight("broadcast_to"), 2516582),
}


def outer_product(n, declared):
    """x = a broadcast to [n, 1], y to [1, n], then the sum of x * y into a
    target declared [n, n]; `declared` False: x * y into a target the
    document never declares, and an objective that reads a alone."""
    def build():
        p = ArrayProgram()
        a = p.param("a")
        x, y = p.op("broadcast_to", [a], (n, 1)), p.op("broadcast_to", [a], (1, n))
        if declared:
            p.op("sum", [p.op("mul", [x, y], (n, n))])
        else:
            p.op("mul", [x, y], None)
            p.op("add", [a, a])
        return compact(p), [0.5]
    return build


def function_chain(label, k, x, declared=True, n=1 << 20):
    """k effects `label` in a row over a broadcast of n elements, their
    targets declared or not; the objective reads a alone."""
    def build():
        p = ArrayProgram()
        a = p.param("a")
        t = p.op("broadcast_to", [a], (n,))
        for _ in range(k):
            t = p.op(label, [t], (n,) if declared else None)
        p.op("add", [a, a])
        return compact(p), [x]
    return build


def pinv(rows, cols):
    def build():
        # Full rank from eight scaled copies of the parameter.
        p = ArrayProgram()
        names = letters(p, p.param("p"), 8)
        entries = [names[(3 * r + c) % 8] for r in range(rows) for c in range(cols)]
        p.op("mul", [p.op(f"linalg:pinv:{rows}x{cols}:0:0:0", entries), "1.0"])
        return compact(p), [1.0]
    return build


def cumprod(n, first="a"):
    def build():
        p = ArrayProgram()
        p.param("a")
        p.op(f"cumprod:axis:0:shape:{n}:out:{n - 1}", [first] + ["a"] * (n - 1))
        return compact(p), [1.0]
    return build


def svdvals(n, scale):
    """One singular value of an n x n matrix of eight scaled copies of the
    parameter, placed at random."""
    def build():
        p = ArrayProgram()
        names = letters(p, p.param("p"), 8)
        pick = random.Random(1)
        p.op(f"linalg:svdvals:{n}x{n}:0", [names[pick.randrange(8)] for _ in range(n * n)])
        return compact(p), [scale]
    return build


def maxima_of_groups_of_one():
    p = ArrayProgram()
    a = p.param("a")
    b = p.op("broadcast_to", [a], [2] * 23 + [1])
    for _ in range(5):
        p.op("max:axis:-1", [b], [2] * 23)
    p.op("add", [a, a])
    return compact(p), [1.0]


def unit_chain(k, first="a"):
    """The chained product of k 1x1 operands (vectors at both ends)."""
    def build():
        p = ArrayProgram()
        p.param("a")
        label = "linalg:multi_dot:" + "__".join(["1"] + ["1x1"] * (k - 2) + ["1"]) + ":out:scalar"
        p.op(label, [first] + ["a"] * (k - 1))
        return compact(p), [1.0]
    return build


def labels(n, length):
    """The sum of a parameter of n elements whose name has `length`
    characters, the last one astral."""
    def build():
        p = ArrayProgram()
        p.op("sum", [p.param("q" * (length - 1) + "\U0001F600", (n,))])
        return compact(p), [0.5] * n
    return build


def identity_before_every_reason():
    # One incomplete row: the summary writes its identity before each of
    # its reasons.
    row = {"family": "f", "primitive": "p", "identity": "f:p@" + "i" * 30996, "derivative_rule": None,
           "has_batching_rule": False, "has_lowering_rule": False, "has_lowering_metadata": False,
           "has_shape_rule": False, "has_dtype_rule": False, "has_static_argument_rule": False,
           "nondifferentiable_policy": None, "effect": None, "lowering_metadata_keys": [], "complete": False,
           "blocked_reasons": ["r"] * 7900, "claim_boundary": "c"}
    snapshot = {"supported": False, "covered_primitives": 0, "total_primitives": 1, "blocked_identities": [],
                "family_counts": {"f": 1}, "rows": [row], "claim_boundary": "c"}
    return json.dumps(snapshot, separators=(",", ":")), None


DOCUMENTS = {
    "mul into an undeclared target": (outer_product(11584, False), "value_and_gradient"),
    "tan chain into undeclared targets": (function_chain("tan", 96, 0.1, False), "value_and_gradient"),
    "pinv 7800x2 reverse": (pinv(7800, 2), "value_and_gradient"),
    "pinv 2x7800 reverse": (pinv(2, 7800), "value_and_gradient"),
    "pinv 12000x1 reverse": (pinv(12000, 1), "value_and_gradient"),
    "cumprod reverse, L=15000, a subnormal": (cumprod(15000, "5e-324"), "value_and_gradient"),
    "svdvals 124x124 of entries near 1e-158": (svdvals(124, 1e-158), "value_and_gradient"),
    "svdvals 124x124 of entries near 1e-158, forward": (svdvals(124, 1e-158), "forward"),
    "max:axis:-1 over groups of one": (maxima_of_groups_of_one, "value_and_gradient"),
    "multi_dot reverse of 6900 unit matrices": (unit_chain(6900), "value_and_gradient"),
    "a 21000-character parameter name": (labels(20000, 21000), "value_and_gradient"),
    "registry row: a long identity before 7900 reasons": (identity_before_every_reason, "registry_mirror"),
}


def replay(name):
    """The answer of one document as a JSON object."""
    import orvane_quantum_engine as oqe
    build, interpreter = DOCUMENTS[name]
    text, inputs = build()
    if interpreter == "registry_mirror":
        try:
            return json.loads(oqe.program_ad_registry_metadata_mirror(text))
        except ValueError as refused:  # the mirror refuses a snapshot as its caller's error
            return {"refused": str(refused)}
    return json.loads(getattr(oqe, f"program_ad_effect_ir_interpret_{interpreter}")(text, inputs))
