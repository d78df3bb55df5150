#!/usr/bin/env python3
"""Links where the folders of a cached package should be, end to end under Wine.

People move folders of their profile to other drives with links, and a link may stand anywhere a
cached package keeps its copies: the cache root, the app's folder, a key's folder, its program
folder or a folder inside that. Whatever a start does there (run, repair, remove an older
version), the files behind the link stay as they were. Wine reports a Unix symbolic link to a
folder as a Windows link (a reparse point), so the links are made on the Unix side.

Usage: cache_links.py WINE LAUNCHPACK_EXE PROBE_EXE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

WINE, LAUNCHPACK, PROBE = sys.argv[1:4]
failures = []


def win(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def wine(*args, env=None):
    return subprocess.run([WINE] + list(args), env=env, capture_output=True, text=True,
                          timeout=300)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', newline='') as f:
        f.write(text)


def snapshot(folder):
    """Every file below the folder with its content, and the links as links."""
    found = {}
    for top, folders, files in os.walk(folder):
        for name in files:
            path = os.path.join(top, name)
            with open(path, 'rb') as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def check(what, condition, detail=''):
    print(('ok      ' if condition else 'FAILED  ') + what + (': ' + detail if detail else ''))
    if not condition:
        failures.append(what)


def victim(work, name):
    """A folder of someone's own, with files that must survive."""
    folder = os.path.join(work, name)
    write(os.path.join(folder, 'documents', 'letter.txt'), 'my letter\n')
    write(os.path.join(folder, 'readme.txt'), 'mine\n')
    write(os.path.join(folder, 'data', 'readme.txt'), 'mine too\n')
    return folder


def main():
    work = tempfile.mkdtemp(prefix='lp-links-')
    try:
        app = os.path.join(work, 'app')
        write(os.path.join(app, 'data', 'readme.txt'), 'sample data\r\n')
        shutil.copy(PROBE, os.path.join(app, 'probe.exe'))

        def build(name, epoch):
            out = os.path.join(work, name)
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
            result = wine(LAUNCHPACK, 'build', win(app), '-o', win(out), '--run', 'probe.exe',
                          '--silent', '--cache', '--app-id', 'Probe', env=env)
            if result.returncode != 0:
                sys.exit('launchpack build: ' + result.stdout + result.stderr)
            return out, re.search(r'cached as Probe\\([0-9a-f]{64})', result.stdout).group(1)

        package, key = build('v1.exe', 1700000000)
        report = os.path.join(work, 'report.txt')
        run_env = dict(os.environ, LP_PROBE_EXIT='7', LP_PROBE_REPORT=win(report))

        def run(pkg, base):
            if os.path.exists(report):
                os.remove(report)
            code = wine(pkg, '/T:' + win(base), env=run_env).returncode
            cwd = ''
            if os.path.exists(report):
                with open(report, encoding='utf-8', errors='replace') as f:
                    for line in f:
                        if line.startswith('cwd='):
                            cwd = line[4:].strip()
            return code, cwd

        def fresh_base(name):
            base = os.path.join(work, name)
            os.makedirs(base)
            return base

        def key_folder(base, k=key):
            return os.path.join(base, 'Launchpack', 'Probe', k)

        # Links in place of the cache's own folders: the package runs uncached, from a folder
        # of its own that it removes, and the link and what is behind it stay.
        for where, name in (('the cache root', 'root'), ("the app's folder", 'app'),
                            ("the key's folder", 'key')):
            base = fresh_base('base-' + name)
            target = victim(work, 'victim-' + os.path.basename(base))
            # What a damaged copy would hold, to tempt a removal.
            write(os.path.join(target, '.launchpack-lock'), '')
            write(os.path.join(target, '.launchpack-manifest'), '1\t1\tapp\\gone.txt\n')
            before = snapshot(target)
            link = {'the cache root': os.path.join(base, 'Launchpack'),
                    "the app's folder": os.path.join(base, 'Launchpack', 'Probe'),
                    "the key's folder": key_folder(base)}[where]
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(target, link)
            code, cwd = run(package, base)
            check('a link at %s: the program ran' % where, code == 7, str(code))
            check('a link at %s: run from a folder of its own' % where,
                  cwd.startswith(win(base) + '\\qb_ext_temp_'), cwd)
            check('a link at %s: still there' % where, os.path.islink(link))
            check('a link at %s: the files behind it stay' % where, snapshot(target) == before)
            check('a link at %s: nothing left behind' % where,
                  not [n for n in os.listdir(base) if n.startswith('qb_ext_temp_')])

        # Links inside a published key folder: its program folder, or a folder in that one.
        for where, inner in (('the program folder', 'app'), ('a folder inside it', 'app/data')):
            base = fresh_base('base-inner-' + inner.replace('/', '-'))
            code, cwd = run(package, base)
            check('published first (%s)' % where, code == 7 and cwd == win(key_folder(base)) +
                  '\\app', cwd)
            target = victim(work, 'victim-inner-' + inner.replace('/', '-'))
            before = snapshot(target)
            link = os.path.join(key_folder(base), inner)
            shutil.rmtree(link)
            os.symlink(target, link)
            for attempt in (1, 2):
                code, cwd = run(package, base)
                check('a link at %s, start %d: the program ran' % (where, attempt), code == 7,
                      str(code))
                check('a link at %s, start %d: not run through it' % (where, attempt),
                      not cwd.startswith(win(key_folder(base))), cwd)
            check('a link at %s: still there' % where, os.path.islink(link))
            check('a link at %s: the files behind it stay' % where, snapshot(target) == before)

        # A newer version removes an older one that holds a link: the link goes, never what is
        # behind it.
        base = fresh_base('base-removal')
        code, _ = run(package, base)
        check('the older version published', code == 7)
        target = victim(work, 'victim-removal')
        before = snapshot(target)
        os.symlink(target, os.path.join(key_folder(base), 'app', 'linked'))
        write(os.path.join(app, 'data', 'new.txt'), '2')
        newer, newer_key = build('v2.exe', 1700000100)
        code, cwd = run(newer, base)
        check('the newer version ran', code == 7 and cwd == win(key_folder(base, newer_key)) +
              '\\app', cwd)
        # Where the system cannot remove the link itself (Wine keeps a Unix link to a folder), the
        # folder keeps it and its lock for a later start; everything else has gone.
        left = snapshot(key_folder(base)) if os.path.exists(key_folder(base)) else {}
        check('the older version was removed', not [n for n in left
                                                    if not n.startswith('app/linked/')
                                                    and n != '.launchpack-lock'], str(left.keys()))
        check('the files behind its link stay', snapshot(target) == before)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit('%d failed: %s' % (len(failures), ', '.join(failures)))


if __name__ == '__main__':
    main()
