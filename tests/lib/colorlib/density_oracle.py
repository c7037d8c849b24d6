#!/usr/bin/env python3
"""Compares the library's status densities with python3-colormath's own density function: the
four responses of Status A, E, T and M and the visual response of the statuses that share it.

  density_oracle.py DENSITY_DUMP

Spectra are given at 400 to 700 nm and held at their end values beyond (340 to 830 nm for
colormath).  Every density must agree within 0.001 D.
"""
import math
import subprocess
import sys

from colormath.color_objects import SpectralColor
from colormath.density import ansi_density
import colormath.density_standards as ds

TOLERANCE = 0.001
VISUAL_ONLY = ("I", "Tx", "Ax", "Ex", "G", "Hi-Fi", "Polytint")


def spectra():
    wl = [400 + 10 * i for i in range(31)]
    out = [[100.0] * 31, [3.0] * 31, [42.0] * 31]
    for lo, hi in ((590, 720), (500, 590), (380, 500)):  # cyan, magenta, yellow inks
        out.append([85.0 - 80.0 / (1 + math.exp(-(w - lo) / 8.0)) / (1 + math.exp((w - hi) / 8.0)) for w in wl])
    out.append([2.0 + 0.3 * (w - 400) for w in wl])  # a red-brown ramp
    out.append([60.0 + 35.0 * math.sin(w / 23.0) for w in wl])  # a wavy one
    return out


def colormath_densities(r):
    full = [r[0]] * 6 + list(r) + [r[-1]] * 13  # 340..390, 400..700, 710..830
    color = SpectralColor(**{"spec_%dnm" % (340 + 10 * i): v / 100.0 for i, v in enumerate(full)})
    values = []
    for status in ("A", "E", "T", "M"):
        values.append(ansi_density(color, ds.ISO_VISUAL))
        for f in ("RED", "GREEN", "BLUE"):
            values.append(ansi_density(color, getattr(ds, "ANSI_STATUS_%s_%s" % (status, f))))
    # Every status but Axt and Mx shares the visual row.
    values += [ansi_density(color, ds.ISO_VISUAL)] * len(VISUAL_ONLY)
    return values


def main():
    samples = spectra()
    text = "\n".join(" ".join(repr(v) for v in s) for s in samples) + "\n"
    got = subprocess.run([sys.argv[1]], input=text, capture_output=True, text=True, check=True).stdout.split("\n")
    names = ["%s %s" % (s, r) for s in "AETM" for r in ("visual", "cyan", "magenta", "yellow")]
    names += ["%s visual" % s for s in VISUAL_ONLY]
    worst, failed = 0.0, False
    for k, s in enumerate(samples):
        ours = [float(v) for v in got[k].split()]
        for name, a, b in zip(names, ours, colormath_densities(s)):
            worst = max(worst, abs(a - b))
            if abs(a - b) > TOLERANCE:
                print("spectrum %d, Status %s: %.5f, colormath %.5f" % (k, name, a, b))
                failed = True
    print("%d spectra, largest difference %.6f D" % (len(samples), worst))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
