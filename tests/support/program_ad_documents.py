"""Builders of Program AD effect IR documents and the independent oracles of
the forms that results and messages show (quoted texts, double forms)."""
import json
import math

FORMAT = "program_ad_effect_ir.v1"
LISTS = ("ssa_values", "effects", "alias_edges", "control_regions", "phi_nodes", "bytecode_offsets")


def document(**fields):
    d = {"format": FORMAT, **{k: [] for k in LISTS}}
    d.update(fields)
    return d


def text(d):
    return json.dumps(d)


def effect(index=0, kind="op", target="t", inputs=(), version=0, ordering=0, operation="add"):
    e = {"index": index, "kind": kind, "target": target, "inputs": list(inputs),
         "version": version, "ordering": ordering}
    if operation is not None:
        e["operation"] = operation
    return e


def ssa(name="v", producer=0, version=0, shape=(), dtype="float64", effect=0):
    return {"name": name, "producer": producer, "version": version, "shape": list(shape),
            "dtype": dtype, "effect": effect}


def region(index=0, kind="runtime_branch", predicate=None, entered=True, source_line=None):
    r = {"index": index, "kind": kind, "entered": entered}
    if predicate is not None:
        r["predicate"] = predicate
    if source_line is not None:
        r["source_line"] = source_line
    return r


def phi(index=0, target="m", incoming=("executed_true", "executed_false"), control_region=None,
        selected=None, source_line=None):
    p = {"index": index, "target": target, "incoming": list(incoming)}
    for key, value in (("control_region", control_region), ("selected", selected),
                       ("source_line", source_line)):
        if value is not None:
            p[key] = value
    return p


def alias(source="a", target="b", kind="view_alias", version=0):
    return {"source": source, "target": target, "kind": kind, "version": version}


# Texts of found strings: quote and backslash escaped, \n \r \t \0, every
# other non-printable character as \u{hex}; printable text unchanged.
def quoted(s):
    out = []
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch in "\n\r\t\0":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}[ch])
        elif not ch.isprintable():
            out.append("\\u{%x}" % ord(ch))
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'



# Double form of found numbers: the shortest round-trip digits (Python's repr
# digits), positional with a fraction for decimal exponents -5..15, else
# d.ddde±x.
def double_form(x):
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    sign = "-" if x < 0 else ""
    r = repr(abs(x))
    mantissa, _, exp = r.partition("e")
    digits = mantissa.replace(".", "")
    point = mantissa.index(".") if "." in mantissa else len(mantissa)
    e = int(exp or 0) + point - 1
    stripped = digits.lstrip("0")
    e -= len(digits) - len(stripped)
    digits = stripped.rstrip("0") or "0"
    if -5 <= e <= 15:
        if e >= 0:
            whole = digits[:e + 1].ljust(e + 1, "0")
            frac = digits[e + 1:] or "0"
            return f"{sign}{whole}.{frac}"
        return f"{sign}0.{'0' * (-e - 1)}{digits}"
    tail = "." + digits[1:] if len(digits) > 1 else ""
    return f"{sign}{digits[0]}{tail}e{'-' if e < 0 else '+'}{abs(e)}"



# ------------------------------------------------------ forward programs

FORWARD_CLAIM = (
    "bounded_native_program_ad_ir_scalar_static_signal_static_interpolation_static_stencil_"
    "static_cumulative_and_static_linalg_primitives_dynamic_boundary_fail_closed_audit_"
    "executed_branch_view_assignment_and_expression_alias_metadata_only_no_llvm_jit")


def program(effects, **lists):
    d = {"format": FORMAT, **{k: [] for k in LISTS}}
    d["effects"] = effects
    d.update(lists)
    return json.dumps(d)


def param(name, ordering, index=None):
    return effect(index=ordering if index is None else index, kind="parameter", target=name,
                  ordering=ordering, operation="parameter")


def op(operation, target, inputs, ordering, index=None, kind="op"):
    return effect(index=ordering if index is None else index, kind=kind, target=target,
                  inputs=inputs, ordering=ordering, operation=operation)
