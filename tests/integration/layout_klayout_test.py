#!/usr/bin/env python3
"""GDSII files written by `veltrane call export_gds` are read back by KLayout.

Usage: layout_klayout_test.py VELTRANE KLAYOUT READER_SCRIPT FIXTURE_DIR

The expected shapes are worked out here from the layout documents alone (layer maps, database
units, boxes), so the check does not lean on the writer's own code.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness  # noqa: E402

VELTRANE, KLAYOUT, READER, FIXTURES = sys.argv[1:5]

MAP_LAYERS = ["M1", "M2", "M3", "POLY", "DIFF", "NWELL", "VIA", "M4", "MIM", "TEXT"]
MAP_BASE = {"virtuoso": 0, "synopsys": 10, "aether": 20}
INT32 = (-2**31, 2**31 - 1)


def ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def layer_number(profile, layer):
    base = MAP_BASE.get(ascii_lower(profile), 0)
    upper = layer.upper()
    return base + MAP_LAYERS.index(upper) + 1 if upper in MAP_LAYERS else 1


def dbu(um):
    v = um * 1000.0
    r = math.copysign(math.floor(abs(v) + 0.5), v)
    return int(min(max(r, INT32[0]), INT32[1]))


def bbox(shape):
    kind = shape.get("kind", "rect")
    x, y, w, h = (float(shape.get(k, 0)) for k in ("x", "y", "w", "h"))
    if kind == "rect":
        x0, y0 = min(x, x + w), min(y, y + h)
        return x0, y0, x0 + abs(w), y0 + abs(h)
    pts = [(p["x"], p["y"]) if isinstance(p, dict) else tuple(p) for p in shape.get("points", [])]
    if pts:
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        return min(xs), min(ys), max(xs), max(ys)
    return x, y, x + abs(w), y + abs(h)


def points(shape):
    return [[dbu(p["x"]), dbu(p["y"])] for p in shape.get("points", [])]


def expected(layout, profile):
    out = []
    for s in layout.get("shapes", []):
        kind = s.get("kind", "rect")
        layer = layer_number(profile, s["layer"])
        if kind == "path":
            if len(s.get("points", [])) < 2:
                continue
            width = float(s.get("width", 0))
            out.append(("path", layer, 0, tuple(map(tuple, points(s))),
                        dbu(width) if width > 0 else 100))
        elif kind == "poly":
            if len(s.get("points", [])) < 3:
                continue
            out.append(("area", layer, 0, tuple(sorted(map(tuple, points(s)))), None))
        else:
            x0, y0, x1, y1 = (dbu(v) for v in bbox(s))
            corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
            out.append(("area", layer, 0, tuple(sorted(corners)), None))
    text_layer = layer_number(profile, "TEXT")
    for p in layout.get("ports", []):
        out.append(("text", text_layer, 0, ((dbu(p.get("x", 0)), dbu(p.get("y", 0))),), p["name"]))
    return sorted(out, key=repr)


def seen_by_klayout(dump):
    out = []
    for s in dump["shapes"]:
        pts = tuple(tuple(p) for p in s["points"])
        if s["kind"] in ("box", "polygon"):
            out.append(("area", s["layer"], s["datatype"], tuple(sorted(pts)), None))
        elif s["kind"] == "path":
            out.append(("path", s["layer"], s["datatype"], pts, s["width"]))
        elif s["kind"] == "text":
            out.append(("text", s["layer"], s["datatype"], pts, s["text"]))
        else:
            out.append(("other", s["layer"], s["datatype"], pts, None))
    return sorted(out, key=repr)


def call(env, name, args):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump(args, f, ensure_ascii=False)
    try:
        done = subprocess.run([VELTRANE, "call", name, "@" + f.name], env=env,
                              capture_output=True, timeout=60)
    finally:
        os.unlink(f.name)
    if done.returncode != 0:
        raise SystemExit(f"{name} failed: {done.stderr.decode('utf-8', 'replace')}")
    return json.loads(done.stdout.decode("utf-8"))


def main():
    missing = harness.exit_for_missing(KLAYOUT)
    if missing is not None:
        return missing
    failures = []
    with harness.temporary_folder("veltrane-klayout-") as tmp:
        env = dict(os.environ, XDG_DATA_HOME=tmp)
        demo = call(env, "load_view", {"library": "VELTRANE_DEMO", "cell": "cs_amp",
                                       "kind": "layout"})
        with open(os.path.join(FIXTURES, "every_kind.json"), encoding="utf-8") as f:
            every_kind = json.load(f)
        cases = [
            ("demo cs_amp", demo, "cs_amp", "generic", "cs_amp", "cs_amp.gds"),
            ("every shape kind", every_kind, "", "Synopsys", "every_kind", "every_kind.gds"),
            ("non-ASCII cell name", every_kind, "放大器 α", "aether", "放大器 α", "放大器_α.gds"),
        ]
        for label, layout, cell, profile, structure, file_name in cases:
            answer = call(env, "export_gds", {"layout": layout, "cell": cell, "profile": profile})
            path = answer["path"]
            if os.path.basename(path) != file_name:
                failures.append(f"{label}: file {path}, expected {file_name}")
            if os.path.getsize(path) != answer["bytes"]:
                failures.append(f"{label}: answer bytes {answer['bytes']} != file size")
            dump_path = os.path.join(tmp, "seen.json")
            run = subprocess.run([KLAYOUT, "-b", "-r", READER, "-rd", f"gds={path}",
                                  "-rd", f"out={dump_path}"], capture_output=True, timeout=120)
            if run.returncode != 0 or not os.path.exists(dump_path):
                failures.append(f"{label}: KLayout could not read the file: "
                                f"{run.stdout.decode(errors='replace')}"
                                f"{run.stderr.decode(errors='replace')}")
                continue
            with open(dump_path, encoding="utf-8") as f:
                dump = json.load(f)
            os.unlink(dump_path)
            if abs(dump["dbu"] - 0.001) > 1e-12:
                failures.append(f"{label}: database unit {dump['dbu']}")
            if dump["cells"] != [structure]:
                failures.append(f"{label}: cells {dump['cells']}, expected {[structure]}")
            want, got = expected(layout, profile), seen_by_klayout(dump)
            if want != got:
                failures.append(f"{label}: shapes differ\n  want {want}\n  got  {got}")
            elif not want:
                failures.append(f"{label}: no shapes to compare")
            print(f"{label}: {len(got)} shapes, cell {dump['cells']}")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
