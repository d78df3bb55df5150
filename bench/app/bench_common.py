"""Shared by bench/app/run and bench/ui/run: builds, payloads, packages and timed runs under Wine.

Payloads live below $LP_BENCH_DIR (default /tmp/lp-app-bench) and are reused between runs; the
packages are rebuilt every run, so they always carry the launcher just built.

The architecture is a parameter: `--arch x86|x64` anywhere on the command line (default: x86
where this machine runs 32-bit programs, x64 elsewhere). Wine's environment for it comes from
scripts/wine-env, the builds from scripts/build-env.
"""
import os, random, shutil, subprocess, sys, time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
BUILD = os.path.join(ROOT, 'build')


def _take_arch():
    if '--arch' in sys.argv:
        at = sys.argv.index('--arch')
        if at + 1 >= len(sys.argv) or sys.argv[at + 1] not in ('x86', 'x64'):
            sys.exit('--arch: x86 or x64')
        arch = sys.argv[at + 1]
        del sys.argv[at:at + 2]
        return arch
    reason = subprocess.run(['bash', '-c', 'source "$0"; lp_no_32bit_reason',
                             os.path.join(ROOT, 'scripts', 'wine-env')],
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    return 'x64' if reason else 'x86'


ARCH = _take_arch()
WIN = os.path.join(BUILD, 'win-' + ARCH)
NATIVE = os.path.join(ROOT, 'build', 'native')
WORK = os.environ.get('LP_BENCH_DIR', '/tmp/lp-app-bench')
LAUNCHER = os.path.join(WIN, 'src', 'app', 'launcher.exe')
PROBE = os.path.join(WIN, 'tests', 'e2e', 'probe.exe')
EXITCODE = os.path.join(WIN, 'tests', 'e2e', 'exitcode.exe')
BASELINE = os.path.join(WIN, 'bench', 'app', 'run_baseline.exe')
PACKER = os.path.join(NATIVE, 'src', 'pack', 'launchpack')
MB = 1_000_000
MiB = 1024 * 1024


def build(win_targets):
    script = ('source "$root/scripts/build-env" && lp_build_launchers && '
              'cmake --build "$win" -j2 --target "$@" && '
              'lp_configure_native "$build/native" -DCMAKE_BUILD_TYPE=Release && '
              'cmake --build "$build/native" -j2 --target launchpack')
    subprocess.run(['bash', '-c', script, 'build', *win_targets], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, root=ROOT, build=BUILD, win=WIN))


def wine_env():
    """The environment scripts/wine-env gives programs of ARCH, on the build's own prefix."""
    printed = subprocess.run([os.path.join(ROOT, 'scripts', 'wine-env'), '--print', ARCH, WIN],
                             check=True, stdout=subprocess.PIPE, text=True).stdout
    return dict(os.environ, **dict(line.split('=', 1) for line in printed.splitlines()))


def text_maker(seed):
    """Word soup with a skewed vocabulary: deflates about 3:1 at the default level."""
    rnd = random.Random(seed)
    letters = 'etaoinshrdlcumwfgypbvkjxqz'
    vocab = [''.join(rnd.choice(letters[:rnd.randint(8, 26)]) for _ in range(rnd.randint(2, 10)))
             for _ in range(3000)]
    weights = [1.0 / (i + 1) for i in range(len(vocab))]

    def make(size):
        out, total = [], 0
        while total < size:
            words = rnd.choices(vocab, weights, k=min(20000, size // 4 + 16))
            for i in range(11, len(words), 12):
                words[i] += '\n'
            piece = ' '.join(words).encode()
            out.append(piece)
            total += len(piece)
        return b''.join(out)[:size]
    return make


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def make_mixed(app, text_files, text_size, random_files, random_size, seed):
    make = text_maker(seed)
    for i in range(text_files):
        write(os.path.join(app, 'text', 'text_%03d.txt' % i), make(text_size))
    rnd = random.Random(seed + 1)
    for i in range(random_files):
        write(os.path.join(app, 'data', 'random_%03d.bin' % i), rnd.randbytes(random_size))


def make_large(app):  # 210 MB of text, 100 MiB of random data
    make_mixed(app, 10, 21 * MB, 4, 25 * MiB, 1)


def make_small(app):  # 5,000 files of 1-20 KB in 50 folders
    make = text_maker(3)
    rnd = random.Random(4)
    for folder in range(50):
        for n in range(100):
            write(os.path.join(app, 'folder_%02d' % folder, 'file_%03d.txt' % n),
                  make(rnd.randint(1024, 20 * 1024)))


def make_huge(app):  # one application's huge data file and runtime: 200 MiB of text, 100 MiB random
    write(os.path.join(app, 'data', 'data.txt'), text_maker(9)(200 * MiB))
    write(os.path.join(app, 'runtime', 'runtime.bin'), random.Random(10).randbytes(100 * MiB))


def make_crypt(app):  # 300 files, 40 MB: 250 of text, 50 random
    make_mixed(app, 250, 100 * 1000, 50, 300 * 1000, 5)


def make_medium(app):  # about 200 MB: 130 MB of text, 64 MiB of random data
    make_mixed(app, 10, 13 * MB, 4, 16 * MiB, 7)


def payload(name, maker):
    """The application folder for `name` (probe.exe beside the payload), made once."""
    base = os.path.join(WORK, name)
    app = os.path.join(base, 'app')
    done = os.path.join(base, 'complete')
    if not os.path.exists(done):
        shutil.rmtree(base, ignore_errors=True)
        print('making the %s payload in %s ...' % (name, app), flush=True)
        maker(app)
        open(done, 'w').close()
    shutil.copyfile(PROBE, os.path.join(app, 'probe.exe'))
    return base, app


def tree_size(folder):
    files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]
    return len(files), sum(os.path.getsize(f) for f in files)


def pack(app, package, *options):
    subprocess.run([PACKER, 'build', app, '--run', 'probe.exe', '--stub', LAUNCHER, '-o', package,
                    *options], check=True, stdout=subprocess.DEVNULL)
    os.chmod(package, 0o755)


class Wine:
    """A warm, persistent wineserver on the build's prefix, stopped again on close."""

    def __init__(self):
        self.env = wine_env()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, env=self.env)
        subprocess.run(['wineserver', '-p'], **quiet)
        subprocess.run(['wineboot', '-i'], **quiet)

    def path(self, linux_path):
        return subprocess.run(['winepath', '-w', linux_path], env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout.strip()

    def run(self, program, *args, env=None):
        """Runs program ARGS through exitcode.exe; returns (seconds, full exit code)."""
        start = time.perf_counter()
        result = subprocess.run(['wine', EXITCODE, program, *args], env=env or self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        seconds = time.perf_counter() - start
        out = result.stdout.strip().splitlines()
        return seconds, int(out[-1]) if out else None

    def peak(self, program, *args, env=None, name=None):
        """Runs program ARGS as run() does and watches the process whose command line holds
        `name` (default: the program's file name) from Linux: returns (exit code, its peak
        resident memory in KiB (the peak working set Windows would report), its minor page
        faults), the last figures read before it ended, polled every 10 ms."""
        name = name or program.replace('\\', '/').rsplit('/', 1)[-1]
        child = subprocess.Popen(['wine', EXITCODE, program, *args], env=env or self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        peak = faults = 0
        while child.poll() is None:
            for pid in os.listdir('/proc'):
                if not pid.isdigit() or int(pid) == child.pid:
                    continue
                try:
                    with open('/proc/%s/cmdline' % pid, 'rb') as f:
                        words = f.read().split(b'\0')
                    # The program itself, not the wine or exitcode.exe processes that name it.
                    if not words or name.encode() not in words[0]:
                        continue
                    with open('/proc/%s/status' % pid) as f:
                        for line in f:
                            if line.startswith('VmHWM:'):
                                peak = max(peak, int(line.split()[1]))
                    with open('/proc/%s/stat' % pid) as f:
                        faults = max(faults, int(f.read().rsplit(')', 1)[1].split()[7]))
                except (OSError, ValueError, IndexError):
                    pass
            time.sleep(0.01)
        out = child.stdout.read().strip().splitlines()
        return (int(out[-1]) if out else None), peak, faults

    def close(self):
        subprocess.run(['wineserver', '-k'], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.sync()  # the previous run's dirty pages are not this run's cost


def left_in(folder):
    return os.listdir(folder)


def rounds_argument(default):
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and not sys.argv[1].isdigit()):
        sys.exit('usage: %s [--arch x86|x64] [rounds]' % sys.argv[0])
    return int(sys.argv[1]) if len(sys.argv) == 2 else default
