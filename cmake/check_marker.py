#!/usr/bin/env python3
"""Fails when a launcher image holds the data-segment marker at or after offset 100000:
the launcher would find its own bytes instead of its payload."""
import sys

WINDOW_START = 100000
MARKER = bytes([0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B])

data = open(sys.argv[1], "rb").read()
hit = data.find(MARKER, WINDOW_START)
if hit >= 0:
    sys.exit(f"{sys.argv[1]}: data-segment marker found in the image at offset {hit}")
