#!/usr/bin/python3
"""pe_check.py FILE...: reads each file with Debian's python3-pefile, an outside reader of the PE
format, and fails unless it parses without a warning, its checksum is right and its resource tree
reads whole. Prints one JSON line per file: the version strings, the numeric versions, the icon
groups and the manifest's execution level as pefile sees them."""
import json
import re
import sys

import pefile

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24


def data_of(pe, entry):
    return pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size)


def check(path):
    pe = pefile.PE(path)
    problems = list(pe.get_warnings())
    if not pe.verify_checksum():
        problems.append(f"checksum {pe.OPTIONAL_HEADER.CheckSum:#x}, computed {pe.generate_checksum():#x}")
    report = {"file": path, "strings": {}, "fileVersion": None, "groups": [], "level": None}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        problems.append("no resource directory")
    else:
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    data = data_of(pe, language)
                    if len(data) != language.data.struct.Size:
                        problems.append(f"resource {kind.id}/{name.id} cut short")
                    if kind.id == RT_GROUP_ICON:
                        report["groups"].append({"id": name.id, "count": int.from_bytes(data[4:6], "little")})
                    if kind.id == RT_MANIFEST:
                        found = re.search(rb'requestedExecutionLevel\s+level="([^"]*)"', data)
                        report["level"] = found.group(1).decode() if found else None
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                for key, value in table.entries.items():
                    report["strings"][key.decode("utf-8")] = value.decode("utf-8")
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        fixed = pe.VS_FIXEDFILEINFO[0]
        report["fileVersion"] = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                 fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF]
    report["problems"] = problems
    print(json.dumps(report, ensure_ascii=False))
    return not problems


if __name__ == "__main__":
    ok = all([check(path) for path in sys.argv[1:]])
    sys.exit(0 if ok else 1)
