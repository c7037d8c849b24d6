#!/usr/bin/env python3
"""Generates the integer tristimulus weighting tables of the colour-math library.

Method of ASTM E2022 (Lagrange interpolation of the sample between the 10 nm
nodes, 360 to 780 nm, integrated at 1 nm with the 5 nm data Sprague-interpolated),
rounded to three decimals like the tables of ASTM E308, then cut to 400 to 700 nm
by adding the weights outside that range to the end bands.  Each column is then
scaled so that it sums to the white point the table stores (as E308's tables
do), so a perfect white is neutral under every pair.  Set 5 is for data
corrected for bandpass; set 6 folds the triangular-bandpass correction into the
weights, for data measured with a triangular bandpass equal to the interval.

Input: the colour-matching functions and illuminant spectra of Debian's
colord-data package.  Output: weighttables_data.inc, committed beside the
library so the build does not need the package.

  gen_weights.py [--data /usr/share/colord] [--out FILE] [--check | --compare]

--check only compares the derivation with the reference values; --compare also
fails when FILE differs from what the tool generates.
"""
import argparse
import io
import math
import os
import sys

NODES = list(range(360, 781, 10))  # full range of the E308 tables
ALPHA = 0.083  # triangular-bandpass correction coefficient (Stearns)
PAIRS = ["A", "C", "D50", "D55", "D65", "D75", "F2", "F7", "F8", "F10", "F11", "F12",
         "TL83", "TL84", "TL85", "U30"]
NO_SPECTRUM = {"TL83", "TL84", "TL85", "U30"}


def read_it8(path):
    """Returns (start_nm, step_nm, [rows of values]) of a colord .sp/.cmf file."""
    start = end = bands = None
    rows, in_data = [], False
    with open(path) as f:
        for line in f:
            t = line.split()
            if not t:
                continue
            if t[0] == "SPECTRAL_START_NM":
                start = float(t[1])
            elif t[0] == "SPECTRAL_END_NM":
                end = float(t[1])
            elif t[0] == "SPECTRAL_BANDS":
                bands = int(t[1])
            elif t[0] == "BEGIN_DATA":
                in_data = True
            elif t[0] == "END_DATA":
                in_data = False
            elif in_data:
                rows.append([float(v) for v in t])
    step = (end - start) / (bands - 1)
    return start, step, rows


def as_function(start, step, values, linear=False):
    """An illuminant on a 1 nm grid: Sprague interpolation (linear for D65, whose 1 nm CIE
    table is the linear interpolation of its 5 nm values), held at its first value below
    its range (the colord spectra of C and the fluorescent lamps start at 380 nm)."""
    f = linear_function(start, step, values) if linear else sprague(start, step, values)

    def g(wl):
        return values[0] if wl < start else f(wl)

    return g


def linear_function(start, step, values):
    n = len(values)

    def f(wl):
        p = (wl - start) / step
        i = int(math.floor(p + 1e-9))
        if i < 0 or i >= n:
            return 0.0
        if i == n - 1 or abs(p - i) < 1e-9:
            return values[i]
        fr = p - i
        return values[i] * (1 - fr) + values[i + 1] * fr

    return f


def sprague(start, step, values):
    """Sprague interpolation (CIE 167) of evenly spaced data, 0 outside it."""
    v = list(values)
    n = len(v)
    e1 = [884, -1960, 3033, -2648, 1080, -180]
    e2 = [508, -540, 488, -367, 144, -24]
    lo2 = sum(c * x for c, x in zip(e1, v[:6])) / 209.0
    lo1 = sum(c * x for c, x in zip(e2, v[:6])) / 209.0
    hi2 = sum(c * x for c, x in zip(e1, v[::-1][:6])) / 209.0
    hi1 = sum(c * x for c, x in zip(e2, v[::-1][:6])) / 209.0
    ext = [lo2, lo1] + v + [hi1, hi2]

    def f(wl):
        p = (wl - start) / step
        i = int(math.floor(p + 1e-9))
        if i < 0 or i > n - 1:
            return 0.0
        t = p - i
        if abs(t) < 1e-9:
            return v[i]
        f0, f1, f2, f3, f4, f5 = ext[i:i + 6]
        a1 = (2 * f0 - 16 * f1 + 16 * f3 - 2 * f4) / 24.0
        a2 = (-f0 + 16 * f1 - 30 * f2 + 16 * f3 - f4) / 24.0
        a3 = (-9 * f0 + 39 * f1 - 70 * f2 + 66 * f3 - 33 * f4 + 7 * f5) / 24.0
        a4 = (13 * f0 - 64 * f1 + 126 * f2 - 124 * f3 + 61 * f4 - 12 * f5) / 24.0
        a5 = (-5 * f0 + 25 * f1 - 50 * f2 + 50 * f3 - 25 * f4 + 5 * f5) / 24.0
        return f2 + t * (a1 + t * (a2 + t * (a3 + t * (a4 + t * a5))))

    return f


def daylight(data, cct):
    """CIE daylight illuminant from the S0, S1, S2 basis for a correlated colour temperature."""
    start, step, (s0, s1, s2) = read_it8(os.path.join(data, "ref", "CIE-1986-daylight-SPD.cmf"))
    t = cct * 1.4388 / 1.4380
    if t <= 7000:
        xd = -4.6070e9 / t**3 + 2.9678e6 / t**2 + 0.09911e3 / t + 0.244063
    else:
        xd = -2.0064e9 / t**3 + 1.9018e6 / t**2 + 0.24748e3 / t + 0.237040
    yd = -3.000 * xd * xd + 2.870 * xd - 0.275
    m = 0.0241 + 0.2562 * xd - 0.7341 * yd
    m1 = round((-1.3515 - 1.7703 * xd + 5.9114 * yd) / m, 3)
    m2 = round((0.0300 - 31.4424 * xd + 30.0717 * yd) / m, 3)
    return as_function(start, step, [a + m1 * b + m2 * c for a, b, c in zip(s0, s1, s2)])


def illuminant(data, name):
    if name in ("D50", "D55", "D75"):
        return daylight(data, {"D50": 5000, "D55": 5500, "D75": 7500}[name])
    start, step, rows = read_it8(os.path.join(data, "illuminant", "CIE-%s.sp" % name))
    return as_function(start, step, rows[0], linear=(name == "D65"))


def observer(data, deg):
    name = "CIE1931-2deg-XYZ.cmf" if deg == 2 else "CIE1964-10deg-XYZ.cmf"
    start, step, rows = read_it8(os.path.join(data, "cmf", name))
    return [sprague(start, step, r) for r in rows], 1.0


def lagrange(wl):
    """Interpolation coefficients {node index: coefficient} of a fine wavelength."""
    p = (wl - NODES[0]) / 10.0
    j = int(math.floor(p + 1e-9))
    if abs(p - j) < 1e-9:
        return {j: 1.0}
    last = len(NODES) - 1
    if j == 0:
        idx = [0, 1, 2]  # quadratic in the first interval
    elif j == last - 1:
        idx = [last - 2, last - 1, last]  # and in the last
    else:
        idx = [j - 1, j, j + 1, j + 2]
    out = {}
    for i in idx:
        c = 1.0
        for k in idx:
            if k != i:
                c *= (wl - NODES[k]) / (NODES[i] - NODES[k])
        out[i] = c
    return out


def weights_full(illum, cmfs, step):
    """Unrounded E2022 weights over 360 to 780 nm, Y normalised to 100."""
    n = len(NODES)
    w = [[0.0] * n for _ in range(3)]
    wl = NODES[0]
    ysum = 0.0
    while wl <= NODES[-1] + 1e-9:
        s = illum(wl)
        ysum += s * cmfs[1](wl)
        for i, c in lagrange(wl).items():
            for k in range(3):
                w[k][i] += s * cmfs[k](wl) * c
        wl += step
    k = 100.0 / ysum
    return [[v * k for v in comp] for comp in w]


def stearns(w):
    """Folds the triangular-bandpass correction into the weights."""
    n = len(w)
    out = []
    for i in range(n):
        lo = w[i - 1] if i > 0 else 0.0
        hi = w[i + 1] if i < n - 1 else 0.0
        out.append((1 + 2 * ALPHA) * w[i] - ALPHA * (lo + hi))
    return out


def rnd3(v):
    return math.floor(v * 1000.0 + 0.5) / 1000.0


def table(full):
    """Returns (integer weights 400..700 per component, white point) of one pair."""
    lo, hi = NODES.index(400), NODES.index(700)
    ints, white = [], []
    for comp in full:
        r = [rnd3(v) for v in comp]
        white.append(sum(r))
        cut = r[lo:hi + 1]
        cut[0] += sum(r[:lo])
        cut[-1] += sum(r[hi + 1:])
        ints.append([int(round(v * 1000.0)) for v in cut])
    return ints, white


def scale_to(column, target):
    """Integer column scaled to sum exactly to target (largest-remainder rounding)."""
    total = sum(column)
    exact = [v * target / float(total) for v in column]
    out = [int(math.floor(v + 0.5)) for v in exact]
    rest = target - sum(out)
    # hand the remaining units to the entries that rounding moved furthest from their share
    order = sorted(range(len(out)), key=lambda i: (exact[i] - out[i]) * (1 if rest > 0 else -1),
                   reverse=True)
    for i in order[:abs(rest)]:
        out[i] += 1 if rest > 0 else -1
    return out


def scale_rows(sets, out):
    """Scales every derived row to the white point its set stores; reports how far each moved."""
    for s in (5, 6):
        rows = []
        for name, w, wp in sets[s]:
            if w is None or (s == 5 and name == "D65_10"):
                rows.append((name, w, wp))
                continue
            white = GIVEN_WHITE5[name] if s == 5 else wp
            targets = [int(round(v * 1000.0)) for v in white]
            scaled = [scale_to(c, t) for c, t in zip(w, targets)]
            moved = max(abs(a - b) for c, d in zip(w, scaled) for a, b in zip(c, d))
            if s == 5 or moved:
                out.write("  set %d %-7s scaled by %s, largest weight change %d units\n"
                          % (s, name, " ".join("%.6f" % (t / float(sum(c))) for c, t in zip(w, targets)),
                             moved))
            rows.append((name, scaled, wp))
        sets[s] = rows
    return sets


def build(data):
    sets = {5: [], 6: []}
    obs = {2: observer(data, 2), 10: observer(data, 10)}
    for name in PAIRS:
        for deg in (2, 10):
            if name in NO_SPECTRUM:
                for s in sets.values():
                    s.append(("%s_%d" % (name, deg), None, None))
                continue
            cmfs, step = obs[deg]
            full = weights_full(illuminant(data, name), cmfs, step)
            sets[5].append(("%s_%d" % (name, deg),) + table(full))
            sets[6].append(("%s_%d" % (name, deg),) + table([stearns(c) for c in full]))
    return sets


# Values the library is required to hold, used to check the derivation.
GIVEN_D65_10 = [
    [145, 676, 1603, 2451, 3418, 3699, 3064, 1933, 802, 156, 39, 347, 1070, 2170, 3397, 4732,
     6070, 7311, 8291, 8634, 8672, 7930, 6446, 4669, 3095, 1859, 1056, 570, 274, 121, 109],
    [15, 69, 168, 300, 554, 890, 1290, 1838, 2520, 3226, 4320, 5621, 6907, 8059, 8668, 8855,
     8581, 7951, 7106, 6004, 5079, 4065, 2999, 2042, 1290, 746, 417, 223, 107, 47, 43],
    [643, 3110, 7627, 12095, 17537, 19888, 17695, 13000, 7699, 3938, 2046, 1049, 544, 278, 122, 35,
     1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
]
GIVEN_WHITE5 = {
    "A_2": (109.849, 100.000, 35.584), "A_10": (111.146, 100.000, 35.203),
    "C_2": (98.074, 100.000, 118.230), "C_10": (97.287, 100.002, 116.147),
    "D50_2": (96.421, 99.997, 82.524), "D50_10": (96.721, 99.999, 81.429),
    "D55_2": (95.676, 99.999, 92.151), "D55_10": (95.800, 100.002, 90.926),
    "D65_2": (95.049, 99.999, 108.882), "D65_10": (94.811, 100.000, 107.304),
    "D75_2": (94.967, 99.999, 122.636), "D75_10": (94.413, 99.997, 120.641),
    "F2_2": (99.185, 100.002, 67.391), "F2_10": (103.280, 100.001, 69.023),
    "F7_2": (95.042, 99.998, 108.747), "F7_10": (95.793, 100.001, 107.688),
    "F8_2": (96.431, 100.001, 82.421), "F8_10": (97.120, 100.001, 81.191),
    "F10_2": (96.381, 100.000, 82.350), "F10_10": (98.960, 100.000, 83.292),
    "F11_2": (100.964, 100.002, 64.358), "F11_10": (103.866, 100.000, 65.629),
    "F12_2": (108.112, 100.005, 39.245), "F12_10": (111.379, 99.997, 40.365),
    "TL83_2": (108.403, 100.000, 38.922), "TL83_10": (111.992, 99.998, 40.151),
    "TL84_2": (101.738, 100.000, 62.901), "TL84_10": (104.734, 99.999, 64.226),
    "TL85_2": (97.435, 100.001, 81.059), "TL85_10": (100.354, 100.002, 82.579),
    "U30_2": (107.641, 99.999, 35.386), "U30_10": (111.249, 99.998, 36.319),
}


def check(sets, out):
    rows = {n: (w, wp) for n, w, wp in sets[5]}
    w, _ = rows["D65_10"]
    worst = max(abs(a - b) for c in range(3) for a, b in zip(w[c], GIVEN_D65_10[c]))
    out.write("set 5 D65_10 row: largest difference %d units\n" % worst)
    wworst = 0.0
    for name, (gw) in GIVEN_WHITE5.items():
        if rows[name][1] is None:
            continue
        d = max(abs(a - b) for a, b in zip(rows[name][1], gw))
        wworst = max(wworst, d)
        out.write("  %-7s white %8.3f %8.3f %8.3f  given %8.3f %8.3f %8.3f  diff %.3f\n"
                  % ((name,) + tuple(rows[name][1]) + gw + (d,)))
    out.write("set 5 white points: largest difference %.3f\n" % wworst)
    d65 = max(abs(a - b) for a, b in zip(rows["D65_10"][1], GIVEN_WHITE5["D65_10"]))
    return worst, d65, wworst


def emit(sets, f):
    f.write("// Generated by tools/weighttables/gen_weights.py from the CIE colour-matching\n"
            "// functions and illuminant spectra of Debian's colord-data; do not edit.\n"
            "// The D65_10 row of set 5 and the set-5 white points are the library's own\n"
            "// reference values; every other row is scaled to sum to the white point its set\n"
            "// stores.  Pairs without public spectra are all zero (unavailable).\n\n")
    for s in (5, 6):
        f.write("const XYZ_WEIGHTS_T ILLOBS_WEIGHTS_TABLE%d[eILLUM_OBS_NumOf] = {\n" % s)
        for name, w, _ in sets[s]:
            if s == 5 and name == "D65_10":
                w = GIVEN_D65_10
            f.write("    // %s\n" % name)
            if w is None:
                f.write("    {{0}, {0}, {0}},\n")
                continue
            f.write("    {\n")
            for comp in w:
                f.write("        {%s},\n" % ", ".join(str(v) for v in comp))
            f.write("    },\n")
        f.write("};\n\n")
        f.write("const XYZN_T XYZN_TABLE%d[eILLUM_OBS_NumOf] = {\n" % s)
        for name, _, wp in sets[s]:
            if s == 5:
                wp = GIVEN_WHITE5[name]
            if wp is None:
                f.write("    {0.0f, 0.0f, 0.0f}, // %s\n" % name)
            else:
                f.write("    {%.3ff, %.3ff, %.3ff}, // %s\n" % (wp[0], wp[1], wp[2], name))
        f.write("};\n\n")
    f.write("const bool_t ILLOBS_AVAILABLE[eILLUM_OBS_NumOf] = {%s};\n"
            % ", ".join("0" if w is None else "1" for _, w, _ in sets[5]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default="/usr/share/colord")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                  "lib", "icce", "src", "lib", "colorlib",
                                                  "weighttables_data.inc"))
    ap.add_argument("--check", action="store_true", help="only compare with the reference values")
    ap.add_argument("--compare", action="store_true", help="also compare FILE with the generated tables")
    a = ap.parse_args()
    sets = build(a.data)
    worst, d65, wworst = check(sets, sys.stdout)
    sets = scale_rows(sets, sys.stdout)
    # The D65 rows must match; the other white points differ by the spectra's own
    # resolution (colord ships 5 nm data) and stay within a small tolerance.
    ok = worst <= 5 and d65 <= 0.005 and wworst <= 0.15
    if a.compare:
        text = io.StringIO()
        emit(sets, text)
        with open(a.out) as f:
            same = f.read() == text.getvalue()
        sys.stdout.write("%s %s the generated tables\n" % (a.out, "matches" if same else "DIFFERS from"))
        ok = ok and same
    elif not a.check:
        with open(a.out, "w") as f:
            emit(sets, f)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
