"""The demo game for the scripted tests (tests/e2e/e2e.py, tests/wine/wine_test.py):
the native tools that make and read it, the checks of a patch run's outputs, and
the small runner both scripts share.

A case is a function of one environment object; it raises Failure with what
went wrong, or Skip with why it cannot run here. run_case turns that into the
exit codes ctest reads: 0 passed, 1 failed, 77 skipped.
"""
import filecmp
import hashlib
import os
import subprocess
import tempfile

SKIP = 77
GAME_FILES = ["custom.exe", "zq10.exe", "zq10.dat"]
OUTPUTS = ["custom_e.exe", "zq10e.exe", "zq10e.dat", "ROZaveriz.ttf"]


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha(path):
    return hashlib.sha256(read(path)).hexdigest()


def checksums(folder, names):
    return {f: sha(os.path.join(folder, f)) for f in names}


class Tools:
    """The native programs of a build folder, with scratch room in work."""

    def __init__(self, bin_dir, source_dir, work):
        self.bin = bin_dir
        self.src = source_dir
        self.work = work
        self.patch = os.path.join(bin_dir, "cli", "oskavel-patch")
        self.zqtool = os.path.join(bin_dir, "tools", "zqtool")
        self.demogame = os.path.join(bin_dir, "tools", "demogame", "oskavel-demogame")
        self.font = os.path.join(source_dir, "payload", "ROZaveriz.ttf")

    def run(self, *argv, cwd=None):
        return subprocess.run(list(argv), cwd=cwd, capture_output=True, timeout=600)

    def patch_run(self, folder, cwd=None):
        """oskavel-patch in folder (None: no argument): exit code, stdout, stderr."""
        r = self.run(self.patch, folder, cwd=cwd) if folder else self.run(self.patch, cwd=cwd)
        return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")

    def generate_game(self, game, translated, *options):
        """The demo game into game, its translation (custom.exe, zq10.exe and
        dat/MEMBER for each translated member) into translated."""
        r = self.run(self.demogame, *options, game, translated)
        check(r.returncode == 0, "oskavel-demogame: " + r.stderr.decode())

    def dat_list(self, archive):
        r = self.run(self.zqtool, "dat", "list", archive)
        check(r.returncode == 0, "zqtool dat list %s: %s" % (archive, r.stderr.decode()))
        rows = []
        for line in r.stdout.decode("latin-1").splitlines():
            name, offset, size, stored = line.split("\t")
            rows.append((name, int(offset), int(size), int(stored)))
        return rows

    def dat_get(self, archive, name):
        with tempfile.NamedTemporaryFile(dir=self.work, delete=False) as t:
            out = t.name
        try:
            r = self.run(self.zqtool, "dat", "get", archive, name, out)
            check(r.returncode == 0, "zqtool dat get %s %s: %s" % (archive, name, r.stderr.decode()))
            return read(out)
        finally:
            os.unlink(out)


# ---- checks of a run ----

def tail_lines(log, n):
    return log.splitlines()[-n:]


def check_failed_run(code, log, affected):
    check(code == 1, "exit code %d, expected 1" % code)
    check("Patch successful!" not in log, "a failed run says 'Patch successful!'")
    check(log.count("Error: Error patching file(s).\n") == 1, "no error picture")
    check("%d file(s) affected.\n" % affected in log, "expected '%d file(s) affected.'" % affected)
    check(log.index("--------\n") > log.index("file(s) affected."), "separator not after the verdict")


def check_outputs(tools, d, translated):
    """Every output of a successful run in folder d against the translation
    (the folder generate_game wrote) and the game's own files in d."""
    check(filecmp.cmp(os.path.join(d, "custom_e.exe"), os.path.join(translated, "custom.exe"), shallow=False),
          "custom_e.exe is not the translated custom.exe")
    check(filecmp.cmp(os.path.join(d, "zq10e.exe"), os.path.join(translated, "zq10.exe"), shallow=False),
          "zq10e.exe is not the translated zq10.exe")
    check(filecmp.cmp(os.path.join(d, "ROZaveriz.ttf"), tools.font, shallow=False), "ROZaveriz.ttf is not the font")
    src = tools.dat_list(os.path.join(d, "zq10.dat"))
    dst = tools.dat_list(os.path.join(d, "zq10e.dat"))
    check([r[0] for r in src] == [r[0] for r in dst], "the new archive's members differ from the game's")
    translated_members = set(os.listdir(os.path.join(translated, "dat")))
    src_bytes = read(os.path.join(d, "zq10.dat"))
    dst_bytes = read(os.path.join(d, "zq10e.dat"))
    patched = 0
    for (name, so, ssize, sstored), (_, do, dsize, dstored) in zip(src, dst):
        if name in translated_members:
            check(tools.dat_get(os.path.join(d, "zq10e.dat"), name) == read(os.path.join(translated, "dat", name)),
                  "member %s is not its translation" % name)
            patched += 1
        else:
            check(src_bytes[so:so + sstored] == dst_bytes[do:do + dstored] and ssize == dsize,
                  "member %s was not copied as stored" % name)
    check(patched == len(translated_members), "%d members patched, %d translated" % (patched, len(translated_members)))
    r = tools.run(tools.zqtool, "dat", "verify", os.path.join(d, "zq10e.dat"))
    check(r.returncode == 0, "zqtool dat verify: " + r.stdout.decode() + r.stderr.decode())


# ---- the runner ----

def run_case(name, case, env, on_pass=None):
    """Runs case(env) and prints its verdict; returns the exit code."""
    try:
        case(env)
    except Skip as s:
        print("SKIPPED: %s: %s" % (name, s))
        return SKIP
    except Failure as f:
        print("FAILED: %s: %s" % (name, f))
        return 1
    except subprocess.TimeoutExpired as t:
        print("FAILED: %s: no end in %s s: %s" % (name, t.timeout, " ".join(t.cmd)))
        return 1
    if on_pass:
        on_pass()
    print("passed: " + name)
    return 0


def cases_of(namespace):
    """The functions named case_NAME of a module, by NAME."""
    return {name[5:]: fn for name, fn in namespace.items() if name.startswith("case_")}
