#!/usr/bin/env python3
"""check_stub.py LAUNCHER ARCH SUBSYSTEM: fails unless the launcher image is one we can ship for
ARCH (x86 or x64) and SUBSYSTEM (gui or console): a PE program for that processor and subsystem,
importing system DLLs only (it
must run from a single file), with a manifest that names its own architecture, holding no
data-segment marker at or after offset 100000 (it would find its own bytes instead of its
payload), and no larger than its limit: every package carries a launcher, so it may not grow
unnoticed. A launcher that needs more raises the limit here, with the reason in the commit."""
import re
import struct
import sys

WINDOW_START = 100000
MARKER = bytes([0x0B, 0x0B, 0xAF, 0xAF, 0x0B, 0x0B])
MACHINES = {'x86': 0x014C, 'x64': 0x8664}
MANIFEST_ARCH = {'x86': {'x86'}, 'x64': {'amd64', '*'}}
SYSTEM_DLLS = {'kernel32.dll', 'user32.dll', 'gdi32.dll', 'comctl32.dll', 'shell32.dll',
               'advapi32.dll', 'msvcrt.dll', 'ole32.dll'}
SUBSYSTEMS = {'gui': 2, 'console': 3}
# The largest launcher image for each processor, GUI and console alike.
SIZE_LIMITS = {'x86': 588 * 1024, 'x64': 528 * 1024}


def u16(data, at):
    return struct.unpack_from('<H', data, at)[0]


def u32(data, at):
    return struct.unpack_from('<I', data, at)[0]


def imports(data, sections, count, rva):
    def offset(address):
        for i in range(count):
            vsize, vaddr, rsize, rptr = struct.unpack_from('<IIII', data, sections + 40 * i + 8)
            if vaddr <= address < vaddr + max(vsize, rsize):
                return rptr + address - vaddr
        raise ValueError(f'address {address:#x} lies in no section')
    names, at = [], offset(rva)
    while u32(data, at + 12):
        name_at = offset(u32(data, at + 12))
        names.append(data[name_at:data.index(b'\0', name_at)].decode('ascii'))
        at += 20
    return names


def check(path, arch, subsystem):
    data = open(path, 'rb').read()
    problems = []
    if len(data) > SIZE_LIMITS[arch]:
        problems.append(f'{len(data)} bytes, more than the {SIZE_LIMITS[arch]} an {arch} '
                        f'launcher may have')
    if data[:2] != b'MZ' or data[u32(data, 0x3C):u32(data, 0x3C) + 4] != b'PE\0\0':
        return [f'{path}: not a PE program']
    header = u32(data, 0x3C) + 4
    machine, count = u16(data, header), u16(data, header + 2)
    optional = header + 20
    magic = u16(data, optional)
    if machine != MACHINES[arch]:
        problems.append(f'machine {machine:#06x}, not {arch} ({MACHINES[arch]:#06x})')
    if u16(data, optional + 68) != SUBSYSTEMS[subsystem]:
        problems.append(f'subsystem {u16(data, optional + 68)}, not a {subsystem} program '
                        f'({SUBSYSTEMS[subsystem]})')
    directories = optional + (96 if magic == 0x10B else 112)
    dlls = imports(data, optional + u16(data, header + 16), count, u32(data, directories + 8))
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    if not dlls:
        problems.append('no imports found')
    if foreign:
        problems.append('imports DLLs that are not the system\'s: ' + ', '.join(foreign))
    hit = data.find(MARKER, WINDOW_START)
    if hit >= 0:
        problems.append(f'data-segment marker found in the image at offset {hit}')
    manifest = re.findall(rb'processorArchitecture="([^"]*)"', data)
    if not manifest:
        problems.append('no application manifest naming an architecture')
    wrong = sorted({m.decode() for m in manifest} - MANIFEST_ARCH[arch])
    if wrong:
        problems.append(f'manifest names architecture {", ".join(wrong)} in a {arch} program')
    return [f'{path}: {p}' for p in problems]


if __name__ == '__main__':
    problems = check(sys.argv[1], sys.argv[2], sys.argv[3])
    if problems:
        sys.exit('\n'.join(problems))
