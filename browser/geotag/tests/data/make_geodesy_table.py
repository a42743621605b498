#!/usr/bin/env python3
"""Writes geodesy_pairs.txt: point pairs with GeodSolve's inverse answer.

Each line: lat1 lon1 lat2 lon2 azi1 azi2 s12 (degrees, metres). The points
are fixed by the seed, so running this again with the same GeodSolve gives
the same file; the tests run GeodSolve on the same points when it is there.
"""
import math
import random
import subprocess
import sys

rng = random.Random(20261214)


def point():
    lat = math.degrees(math.asin(2 * rng.random() - 1))
    return round(lat, 6), round(rng.uniform(-180, 180), 6)


pairs = []
for _ in range(900):  # anywhere on the globe
    pairs.append(point() + point())
for _ in range(150):  # neighbours: metres to a few hundred kilometres
    lat, lon = point()
    lat = max(-89.0, min(89.0, lat))
    d = 10 ** rng.uniform(-4, 0.5)
    pairs.append((lat, lon, round(lat + rng.uniform(-d, d), 6), round(lon + rng.uniform(-d, d), 6)))
for lat1, lon1, lat2, lon2 in [(0, 0, 0, 1), (0, 0, 0, 90), (0, 0, 45, 0), (89.9, 0, -89.9, 0),
                               (-30, 0, 30, 170), (52.2, 0.1, 48.85, 2.35), (-33.9, 18.4, 51.5, -0.1)]:
    pairs.append((lat1, lon1, lat2, lon2))

text = "".join("%s %s %s %s\n" % p for p in pairs)
out = subprocess.run(["GeodSolve", "-i", "-p", "9"], input=text, capture_output=True, text=True, check=True)
answers = out.stdout.splitlines()
assert len(answers) == len(pairs)
with open(sys.argv[1] if len(sys.argv) > 1 else "geodesy_pairs.txt", "w") as f:
    for p, a in zip(pairs, answers):
        f.write("%s %s %s %s %s\n" % (p + (a,)))
