#!/usr/bin/env python3
"""names_zip.py OUT.zip PROBE.exe: an archive made by Python's zipfile, as a user's own tool would
make it, holding the probe and pairs of names that Windows takes for one file: names that differ
only in case, in scripts beyond Latin, Greek and Cyrillic, and a long name with a short (8.3)
name of the form Windows gives it. launchpack refuses to build such an archive; the launcher
must still never let the second of a pair replace the first."""
import sys
import zipfile

out, probe = sys.argv[1], sys.argv[2]
pairs = [
    ('\u1ec6.txt', '\u1ec7.txt'),  # Ệ ệ: Latin Extended Additional
    ('\u0531.txt', '\u0561.txt'),  # Ա ա: Armenian
    ('\u01c4.txt', '\u01c6.txt'),  # Ǆ ǆ: a digraph
    ('\uff21.txt', '\uff41.txt'),  # Ａ ａ: full-width
    ('\u216b.txt', '\u217b.txt'),  # Ⅻ ⅻ: Roman numerals
    ('\u24b6.txt', '\u24d0.txt'),  # Ⓐ ⓐ: circled letters
    ('\u10a0.txt', '\u2d00.txt'),  # Ⴀ ⴀ: Georgian
    ('AAAAAAAAAAAA.txt', 'AAAAAA~1.TXT'),  # a long name and its short name
]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.write(probe, 'probe.exe')
    for first, second in pairs:
        z.writestr(first, 'first ' + first)
        z.writestr(second, 'second ' + second)
