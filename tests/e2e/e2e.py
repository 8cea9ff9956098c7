#!/usr/bin/env python3
"""End-to-end tests of oskavel-patch on the generated demo game.

Usage: e2e.py --bin-dir BUILD --source-dir SRC --work DIR CASE
CASE is "setup" (generates the demo game once into DIR/demo) or one of the
cases below, each run on a fresh copy of that game. Exit 0 pass, 1 fail,
77 skipped (the reason is printed).
"""
import argparse
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game import (GAME_FILES, OUTPUTS, Failure, Skip, Tools, cases_of, check, check_failed_run,  # noqa: E402
                  check_outputs, read, run_case, sha, tail_lines)

TEMP_NAME = re.compile(r"^\.oskavel-[0-9a-f]{8}\.tmp$")
LOCK_NAME = ".oskavel-lock"
NO_GAME = ('The folder "%s" does not hold the game: none of custom.exe, zq10.exe, zq10.dat is in it. '
           "Choose the folder that holds zq10.exe.\n")
BUSY = "Another patch run is working in this folder. Wait until it has finished, then try again.\n"


class Env(Tools):
    def __init__(self, args):
        super().__init__(args.bin_dir, args.source_dir, args.work)
        self.demo = os.path.join(self.work, "demo")
        self.made = []  # case folders, removed when the case passes

    def fresh_game(self, name):
        """A copy of the demo game (without its translation) in a new folder."""
        d = os.path.join(self.work, name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        self.made.append(d)
        for f in GAME_FILES:
            shutil.copyfile(os.path.join(self.demo, "game", f), os.path.join(d, f))
        return d

    def translated(self, *parts):
        return os.path.join(self.demo, "translated", *parts)

    def golden(self):
        return read(os.path.join(self.src, "tests", "e2e", "demo_log.golden")).decode("latin-1")

    def error_picture(self):
        """The error picture with the run's message, as the run prints it."""
        source = read(os.path.join(self.src, "patch", "errform.cpp")).decode("latin-1")
        form = re.search(r'R"pic\((.*?)\)pic"', source, re.S).group(1)
        return form.replace("%s", "Error patching file(s).")

    def clean_outputs(self):
        """The outputs of a clean run on the demo game, made once per case."""
        if not hasattr(self, "_clean"):
            d = self.fresh_game("clean_reference")
            code, log, err = self.patch_run(d)
            check(code == 0, "clean run failed:\n" + log + err)
            self._clean = {f: read(os.path.join(d, f)) for f in OUTPUTS}
        return self._clean


def listing(d):
    return sorted(os.listdir(d))


def check_only(d, names, what):
    """The folder holds exactly names: no temporary file, no lock file, nothing else."""
    check(listing(d) == sorted(names), "%s: the folder holds %s" % (what, listing(d)))


# ---- the cases ----

def case_setup(env):
    shutil.rmtree(env.demo, ignore_errors=True)
    env.generate_game(os.path.join(env.demo, "game"), env.translated())


def case_demo_game(env):
    d = env.fresh_game("demo_game")
    before = {f: sha(os.path.join(d, f)) for f in GAME_FILES}
    code, log, err = env.patch_run(d)
    check(code == 0, "exit code %d\n%s%s" % (code, log, err))
    check(err == "", "stderr: " + err)
    golden = read(os.path.join(env.src, "tests", "e2e", "demo_log.golden")).decode("latin-1")
    if log != golden:
        with open(os.path.join(env.work, "demo_log.actual"), "w", encoding="latin-1") as f:
            f.write(log)
        raise Failure("log differs from tests/e2e/demo_log.golden (actual in %s)" % env.work)
    # The log names every member once, in the archive's order.
    names = [r[0] for r in env.dat_list(os.path.join(d, "zq10.dat"))]
    member_lines = [l for l in log.splitlines() if l.endswith(("...Skipped.", "...OK!", "...Error!"))][2:]
    check([l.rsplit("...", 1)[0] for l in member_lines] == names, "member lines are not the archive's walk")
    check(sum(l.endswith("...OK!") for l in member_lines) == len(os.listdir(env.translated("dat"))),
          "OK! lines do not match the translated members")
    check_outputs(env, d, env.translated())
    check(before == {f: sha(os.path.join(d, f)) for f in GAME_FILES}, "the game's own files changed")

    # Again, from inside the folder: the same log and the same outputs.
    first = {f: sha(os.path.join(d, f)) for f in OUTPUTS}
    code2, log2, _ = env.patch_run(None, cwd=d)
    check(code2 == 0 and log2 == log, "second run differs")
    check(first == {f: sha(os.path.join(d, f)) for f in OUTPUTS}, "second run wrote other outputs")
    check(before == {f: sha(os.path.join(d, f)) for f in GAME_FILES}, "the game's own files changed")


def case_missing_executables(env):
    d = env.fresh_game("missing_executables")
    os.unlink(os.path.join(d, "custom.exe"))
    os.unlink(os.path.join(d, "zq10.exe"))
    code, log, _ = env.patch_run(d)
    check("Patching external files...\ncustom.exe...Missing!\nzq10.exe...Missing!\nPatching DAT file...\n" in log,
          "missing executables not reported")
    check_failed_run(code, log, 2)
    check(not os.path.exists(os.path.join(d, "custom_e.exe")) and not os.path.exists(os.path.join(d, "zq10e.exe")),
          "an output was made for a missing executable")
    check(tail_lines(log, 2) == ['Extracting font "ROZaveriz" (ROZaveriz.ttf)...', "Font extracted."],
          "font not extracted after a failed run")


def case_other_version(env):
    d = env.fresh_game("other_version")
    p = os.path.join(d, "zq10.exe")
    b = bytearray(read(p))
    b[len(b) // 2] ^= 0xFF
    with open(p, "wb") as f:
        f.write(b)
    code, log, _ = env.patch_run(d)
    check("custom.exe...OK!\nzq10.exe...Error!\n" in log, "other version not reported")
    check_failed_run(code, log, 1)
    check(read(os.path.join(d, "zq10e.exe")) == bytes(b), "zq10e.exe is not an unchanged copy")


def case_no_archive(env):
    d = env.fresh_game("no_archive")
    os.unlink(os.path.join(d, "zq10.dat"))
    code, log, _ = env.patch_run(d)
    check("Patching DAT file...\nError opening source DAT file.\n" in log, "missing archive not reported")
    check_failed_run(code, log, 1)
    check(not os.path.exists(os.path.join(d, "zq10e.dat")), "zq10e.dat made without a source")


def case_not_an_archive(env):
    d = env.fresh_game("not_an_archive")
    with open(os.path.join(d, "zq10.dat"), "wb") as f:
        f.write(b"PK\x03\x04 this is some other kind of file, not a ZQA1 archive" * 10)
    code, log, _ = env.patch_run(d)
    check("Patching DAT file...\nError reading source DAT file.\n" in log, "foreign archive not reported")
    check_failed_run(code, log, 1)


def case_member_of_another_version(env):
    d = env.fresh_game("member_other_version")
    parts = os.path.join(env.work, "member_parts")
    shutil.rmtree(parts, ignore_errors=True)
    r = env.run(env.zqtool, "dat", "extract", os.path.join(d, "zq10.dat"), parts)
    check(r.returncode == 0, "zqtool dat extract: " + r.stderr.decode())
    victim = sorted(n for n in os.listdir(env.translated("dat")) if n.startswith("scene"))[0]
    with open(os.path.join(parts, victim), "ab") as f:
        f.write(b"; a line of another release\n")
    changed = read(os.path.join(parts, victim))
    os.unlink(os.path.join(d, "zq10.dat"))
    r = env.run(env.zqtool, "dat", "create", os.path.join(d, "zq10.dat"), parts)
    check(r.returncode == 0, "zqtool dat create: " + r.stderr.decode())
    code, log, _ = env.patch_run(d)
    check("\n%s...Error!\n" % victim in log, "member of another version not reported")
    check_failed_run(code, log, 1)
    check(env.dat_get(os.path.join(d, "zq10e.dat"), victim) == changed, "the member did not stay unchanged")
    check(len(env.dat_list(os.path.join(d, "zq10e.dat"))) == len(env.dat_list(os.path.join(d, "zq10.dat"))),
          "the new archive lost members")


def case_outputs_replaced(env):
    d = env.fresh_game("outputs_replaced")
    for f in OUTPUTS:
        with open(os.path.join(d, f), "wb") as out:
            out.write(b"\xEE" * (50 * 1024 * 1024 if f == "zq10e.dat" else 8 * 1024 * 1024))
    code, log, _ = env.patch_run(d)
    check(code == 0 and "Patch successful!\n" in log, "run failed over old outputs:\n" + log)
    check_outputs(env, d, env.translated())


def mounted(env, script, name):
    """Runs a shell script in a private mount namespace, so its mounts vanish
    with it; skips when mounting is impossible here."""
    if shutil.which("unshare") is None:
        raise Skip("unshare is not installed")
    probe = env.run("unshare", "-m", "--propagation", "private", "sh", "-c",
                    "mount -t tmpfs -o size=1m tmpfs " + env.work)
    if probe.returncode != 0:
        raise Skip("cannot mount here (needs root and mount namespaces): " + probe.stderr.decode().strip())
    return env.run("unshare", "-m", "--propagation", "private", "sh", "-c", script)


def case_read_only_folder(env):
    d = env.fresh_game("read_only")
    mnt = os.path.join(env.work, "read_only_mnt")
    os.makedirs(mnt, exist_ok=True)
    before = {f: sha(os.path.join(d, f)) for f in GAME_FILES}
    r = mounted(env, 'mount --bind "%s" "%s" && mount -o remount,bind,ro "%s" && exec "%s" "%s"'
                % (d, mnt, mnt, env.patch, mnt), "read_only")
    log = r.stdout.decode("latin-1")
    check("custom.exe...Error!\nzq10.exe...Error!\nPatching DAT file...\n"
          "Error opening destination DAT file.\n" in log, "read-only folder not reported:\n" + log)
    check_failed_run(r.returncode, log, 3)
    check(tail_lines(log, 1) == ["Error extracting font."], "font error not reported")
    check(not any(os.path.exists(os.path.join(d, f)) for f in OUTPUTS), "something was written")
    check(before == {f: sha(os.path.join(d, f)) for f in GAME_FILES}, "the game's own files changed")


def case_full_disk(env):
    # Room for the game and 2 MiB more: custom_e.exe fits, zq10e.exe and the
    # new archive do not. What was there before stays; the font fits into the
    # room the failed outputs gave back.
    src = os.path.join(env.demo, "game")
    size = sum(os.path.getsize(os.path.join(src, f)) for f in GAME_FILES)
    mib = (size >> 20) + 3
    mnt = os.path.join(env.work, "full_disk_mnt")
    report = os.path.join(env.work, "full_disk_report")
    shutil.rmtree(report, ignore_errors=True)
    os.makedirs(mnt, exist_ok=True)
    os.makedirs(report)
    env.made.append(report)
    q = lambda p: "'%s'" % p
    # The mount lives only as long as the script: it copies out what it left.
    script = " && ".join([
        "mount -t tmpfs -o size=%dm tmpfs %s" % (mib, q(mnt)),
        "cp %s %s" % (" ".join(q(os.path.join(src, f)) for f in GAME_FILES), q(mnt)),
        "printf 'an earlier zq10e.exe' > %s" % q(os.path.join(mnt, "zq10e.exe")),
        "printf 'an earlier zq10e.dat' > %s" % q(os.path.join(mnt, "zq10e.dat")),
        "{ %s %s > %s; echo $? > %s; }" % (q(env.patch), q(mnt), q(os.path.join(report, "log")),
                                         q(os.path.join(report, "code"))),
        "ls -A %s > %s" % (q(mnt), q(os.path.join(report, "listing"))),
        "for f in %s; do cp %s/$f %s/out.$f; done" % (" ".join(OUTPUTS), q(mnt), q(report)),
    ])
    r = mounted(env, script, "full_disk")
    check(r.returncode == 0, "the script failed: " + r.stderr.decode())
    log = read(os.path.join(report, "log")).decode("latin-1")
    code = int(read(os.path.join(report, "code")))
    check("custom.exe...OK!\nzq10.exe...Error!\nPatching DAT file...\n" in log,
          "full disk not reported on zq10e.exe:\n" + log)
    check(code == 1 and "Patch successful!" not in log, "a full disk passed as success")
    check("Error closing destination DAT file.\n" in log or "Error finalizing DAT file.\n" in log,
          "the unfinished archive was not reported")
    check("Error: Error patching file(s).\n" in log, "no error picture")
    check(tail_lines(log, 1) == ["Font extracted."], "the font did not take the room given back:\n" + log)
    out = lambda f: read(os.path.join(report, "out." + f))
    check(out("zq10e.exe") == b"an earlier zq10e.exe", "zq10e.exe lost what it held")
    check(out("zq10e.dat") == b"an earlier zq10e.dat", "zq10e.dat lost what it held")
    check(out("custom_e.exe") == read(env.translated("custom.exe")), "custom_e.exe is not the translation")
    check(out("ROZaveriz.ttf") == read(os.path.join(env.src, "payload", "ROZaveriz.ttf")), "the font is wrong")
    check(sorted(read(os.path.join(report, "listing")).decode().split()) == sorted(GAME_FILES + OUTPUTS),
          "temporary files stayed: " + read(os.path.join(report, "listing")).decode())


def case_links(env):
    """Links at every output name are replaced; what they lead to never changes."""
    outside = os.path.join(env.work, "links_outside")
    clean = env.clean_outputs()

    def plant_game(d):
        os.symlink("custom.exe", os.path.join(d, "custom_e.exe"))
        os.symlink("zq10.exe", os.path.join(d, "zq10e.exe"))
        os.symlink(os.path.join(d, "zq10.dat"), os.path.join(d, "zq10e.dat"))
        os.symlink(os.path.join(outside, "font"), os.path.join(d, "ROZaveriz.ttf"))

    def plant_outside(d):
        for f in OUTPUTS[:3]:
            os.symlink(os.path.join(outside, f), os.path.join(d, f))
        os.symlink(os.path.join(outside, "none"), os.path.join(d, "ROZaveriz.ttf"))  # leads nowhere

    def plant_hard(d):
        os.link(os.path.join(d, "zq10.dat"), os.path.join(d, "zq10e.dat"))

    # (name, plant, custom.exe of another version)
    cases = [("symbolic links to the game's files", plant_game, False),
             ("symbolic links out of the folder, one of another version", plant_outside, True),
             ("a hard link to zq10.dat", plant_hard, False)]
    for name, plant, other in cases:
        shutil.rmtree(outside, ignore_errors=True)
        os.makedirs(outside)
        env.made.append(outside)
        for f in ["font"] + OUTPUTS[:3]:
            with open(os.path.join(outside, f), "wb") as o:
                o.write(b"a file outside the game folder: " + f.encode())
        d = env.fresh_game("links")
        if other:
            with open(os.path.join(d, "custom.exe"), "r+b") as f:
                f.seek(1000)
                f.write(b"another release")
        plant(d)
        game = {f: read(os.path.join(d, f)) for f in GAME_FILES}
        kept = {f: read(os.path.join(outside, f)) for f in os.listdir(outside)}
        code, log, err = env.patch_run(d)
        check(game == {f: read(os.path.join(d, f)) for f in GAME_FILES}, name + ": a game file changed")
        check(kept == {f: read(os.path.join(outside, f)) for f in os.listdir(outside)},
              name + ": a file outside the folder changed or appeared")
        for f in OUTPUTS:
            p = os.path.join(d, f)
            check(not os.path.islink(p) and os.path.isfile(p), "%s: %s is not a regular file" % (name, f))
            check(os.stat(p).st_nlink == 1, "%s: %s is still linked" % (name, f))
            expected = game["custom.exe"] if other and f == "custom_e.exe" else clean[f]
            check(read(p) == expected, "%s: %s is not the output of a clean run" % (name, f))
        check(code == (1 if other else 0), "%s: exit code %d\n%s%s" % (name, code, log, err))
        if other:
            check("custom.exe...Error!\nzq10.exe...OK!\n" in log, name + ": the other version not reported")
        check_only(d, GAME_FILES + OUTPUTS, name)


def case_killed_runs(env):
    """SIGKILL at points spread over a run: a final name is absent or complete,
    and the next run cleans up and completes."""
    game = os.path.join(env.work, "killed_game")
    shutil.rmtree(game, ignore_errors=True)
    env.made.append(game)
    r = env.run(env.demogame, "--extra-mib", "48", game)
    check(r.returncode == 0, "oskavel-demogame: " + r.stderr.decode())
    d = os.path.join(env.work, "killed_runs")
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(game, d)
    env.made.append(d)

    start = time.monotonic()
    code, log, err = env.patch_run(d)
    took = time.monotonic() - start
    check(code == 0, "clean run failed:\n" + log + err)
    clean = {f: sha(os.path.join(d, f)) for f in OUTPUTS}

    kills = 20
    states = set()
    temps_seen = 0
    for k in range(kills):
        for f in OUTPUTS:
            if os.path.exists(os.path.join(d, f)):
                os.unlink(os.path.join(d, f))
        p = subprocess.Popen([env.patch, d], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(took * 1.1 * (k + 0.5) / kills)
        p.send_signal(signal.SIGKILL)
        p.wait()
        present = tuple(f for f in OUTPUTS if os.path.exists(os.path.join(d, f)))
        states.add(present)
        for f in present:
            check(sha(os.path.join(d, f)) == clean[f], "kill %d: %s is not complete" % (k, f))
        temps = [n for n in os.listdir(d) if TEMP_NAME.match(n)]
        temps_seen += bool(temps)
        # A killed run leaves at most its own unfinished file, and the one of
        # the run before if it was killed before it could clean up.
        check(len(temps) <= 2, "kill %d: temporary files pile up: %s" % (k, temps))
        check(set(listing(d)) <= set(GAME_FILES + OUTPUTS + temps + [LOCK_NAME]),
              "kill %d: unexpected files %s" % (k, listing(d)))
    print("%d kills over a run of %.2f s: %d found a temporary file, %d different sets of outputs"
          % (kills, took, temps_seen, len(states)))
    check(temps_seen > 0, "no kill came during a write (run of %.2f s)" % took)
    check(len(states) >= 2, "every kill found the same outputs: %s" % states)

    code, log2, err = env.patch_run(d)
    check(code == 0 and log2 == log, "the run after the kills failed:\n" + log2 + err)
    check({f: sha(os.path.join(d, f)) for f in OUTPUTS} == clean, "the run after the kills wrote other outputs")
    check_only(d, GAME_FILES + OUTPUTS, "after the kills")


def missing_log(env, members):
    """The log of a run whose archive holds the given (unpatched) members."""
    golden = env.golden()
    head = golden[:golden.index("Patching DAT file...\n") + len("Patching DAT file...\n")]
    tail = golden[golden.index("--------\n"):]
    patched = sorted(os.listdir(env.translated("dat")))
    lines = "".join("%s...Skipped.\n" % m for m in members) + "".join("%s...Missing!\n" % n for n in patched)
    return head + lines + env.error_picture() + "%d file(s) affected.\n" % len(patched) + tail


def case_archive_without_the_members(env):
    """An empty or foreign zq10.dat: every patched member is missing, the run fails."""
    parts = os.path.join(env.work, "foreign_parts")
    shutil.rmtree(parts, ignore_errors=True)
    os.makedirs(parts)
    env.made.append(parts)
    for n in ["readme.txt", "photo.bmp"]:
        with open(os.path.join(parts, n), "wb") as f:
            f.write(b"a member of some other archive: " + n.encode() * 50)
    for name, members in [("empty", []), ("foreign", ["photo.bmp", "readme.txt"])]:
        d = env.fresh_game("no_members_" + name)
        dat = os.path.join(d, "zq10.dat")
        os.unlink(dat)
        if members:
            r = env.run(env.zqtool, "dat", "create", dat, parts)
            check(r.returncode == 0, "zqtool dat create: " + r.stderr.decode())
            check([m[0] for m in env.dat_list(dat)] == members, "the foreign archive's members")
        else:
            open(dat, "wb").close()
        code, log, err = env.patch_run(d)
        check(code == 1 and err == "", "%s: exit code %d, stderr %r" % (name, code, err))
        expected = missing_log(env, members)
        if log != expected:
            raise Failure("%s archive: log differs:\n%s\nexpected:\n%s" % (name, log, expected))
        check([m[0] for m in env.dat_list(os.path.join(d, "zq10e.dat"))] == members,
              name + ": the new archive does not hold the game archive's members")
        check_only(d, GAME_FILES + OUTPUTS, name)


def case_font_name_taken(env):
    d = env.fresh_game("font_name_taken")
    os.makedirs(os.path.join(d, "ROZaveriz.ttf", "inside"))
    code, log, err = env.patch_run(d)
    check(code == 1, "exit code %d with no font written" % code)
    check(log == env.golden().replace("Font extracted.\n", "Error extracting font.\n"), "log:\n" + log)
    check(os.listdir(os.path.join(d, "ROZaveriz.ttf")) == ["inside"], "the folder in the font's place changed")
    check_only(d, GAME_FILES + OUTPUTS, "font name taken")


def case_not_the_game(env):
    """A folder without any of the game's files is refused before anything is written."""
    d = os.path.join(env.work, "not_the_game")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    env.made.append(d)
    for folder, cwd, shown in [(d, None, d), (None, d, "."), ("not_the_game", env.work, "not_the_game")]:
        for contents in [[], ["zq10e.exe", "holiday.jpg"]]:
            for f in listing(d):
                os.unlink(os.path.join(d, f))
            for f in contents:
                with open(os.path.join(d, f), "wb") as o:
                    o.write(b"not the game")
            code, log, err = env.patch_run(folder, cwd=cwd)
            check(code == 1, "exit code %d" % code)
            check(log == "", "stdout: " + log)
            check(err == NO_GAME % shown, "stderr: %r" % err)
            check_only(d, contents, "not the game")


def case_concurrent_runs(env):
    """A second run in a folder that a run holds is refused and writes nothing."""
    d = env.fresh_game("concurrent")
    clean = env.clean_outputs()
    # Held by another program: the lock file taken with flock.
    fd = os.open(os.path.join(d, LOCK_NAME), os.O_RDONLY | os.O_CREAT, 0o644)
    fcntl.flock(fd, fcntl.LOCK_EX)
    code, log, err = env.patch_run(d)
    check(code == 1 and log == "" and err == BUSY, "held lock: exit %d, stdout %r, stderr %r" % (code, log, err))
    check_only(d, GAME_FILES + [LOCK_NAME], "refused run")
    os.close(fd)

    # Held by a real run, stopped while it holds the folder.
    first = subprocess.Popen([env.patch, d], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not any(TEMP_NAME.match(n) for n in os.listdir(d)):
            check(first.poll() is None, "the first run ended before it was seen writing")
            check(time.monotonic() < deadline, "the first run wrote nothing")
            time.sleep(0.001)
        first.send_signal(signal.SIGSTOP)
        code, log, err = env.patch_run(d)
        check(code == 1 and log == "" and err == BUSY, "second run: exit %d, stdout %r, stderr %r" % (code, log, err))
    finally:
        first.send_signal(signal.SIGCONT)
    out, err = first.communicate(timeout=600)
    check(first.returncode == 0, "the first run failed:\n" + out.decode("latin-1") + err.decode("latin-1"))
    check(out.decode("latin-1") == env.golden(), "the first run's log changed")
    for f in OUTPUTS:
        check(read(os.path.join(d, f)) == clean[f], f + " is not the output of a clean run")
    check_only(d, GAME_FILES + OUTPUTS, "after both runs")


def case_cli(env):
    r = env.run(env.patch, "--help")
    out = r.stdout.decode()
    check(r.returncode == 0 and "usage: oskavel-patch [FOLDER]" in out, "--help")
    for name in GAME_FILES + OUTPUTS:
        check(name in out, "--help does not name " + name)
    empty = os.path.join(env.work, "cli_cwd")
    shutil.rmtree(empty, ignore_errors=True)
    os.makedirs(empty)
    r = env.run(env.patch, os.path.join(env.work, "no such folder"), cwd=empty)
    check(r.returncode == 1, "exit code for a missing folder")
    check(r.stdout == b"", "stdout for a missing folder")
    check(r.stderr == b"Error opening folder.\n", "stderr for a missing folder: %r" % r.stderr)
    check(os.listdir(empty) == [], "something was written for a missing folder")
    r = env.run(env.patch, "a", "b", cwd=empty)
    check(r.returncode == 2 and r.stdout == b"" and b"usage:" in r.stderr, "two folders")
    r = env.run(env.patch, "--bogus", cwd=empty)
    check(r.returncode == 2 and b"usage:" in r.stderr, "unknown option")


# ---- the authoring kit: make-payload and payload check on the demo game ----

def tree(folder):
    """Every file under folder: relative path -> (bytes, modification time)."""
    out = {}
    for base, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(base, n)
            out[os.path.relpath(p, folder)] = (read(p), os.stat(p).st_mtime_ns)
    return out


def make_payload(env, translated, out, *extra, banner_and_font=True):
    argv = [env.zqtool, "make-payload", os.path.join(env.demo, "game"), translated, out] + list(extra)
    if banner_and_font:
        payload = os.path.join(env.src, "payload")
        argv += ["--banner", os.path.join(payload, "banner.txt"),
                 "--font", "ROZaveriz", "ROZaveriz.ttf", os.path.join(payload, "ROZaveriz.ttf")]
    r = env.run(*argv)
    check(r.returncode == 0, "make-payload %s: %s" % (translated, r.stderr.decode("latin-1")))
    return r.stdout.decode("latin-1")


def payload_check(env, payload, translated):
    r = env.run(env.zqtool, "payload", "check", payload, os.path.join(env.demo, "game"), translated)
    return r.returncode, r.stdout.decode("latin-1") + r.stderr.decode("latin-1")


def case_make_payload(env):
    """From the demo game and its translation (members as files) to the payload
    this build's oskavel-patch carries, checked, then run again."""
    out = os.path.join(env.work, "made_payload")
    shutil.rmtree(out, ignore_errors=True)
    env.made.append(out)
    text = make_payload(env, env.translated(), out, "-j", "2")
    patches = len(os.listdir(env.translated("dat"))) + 2
    check(text.count(" bytes, patch ") == patches, "not one line per patch:\n" + text)
    check("%d patch(es): " % patches in text and "%d made, 0 reused" % patches in text, "no total:\n" + text)

    # The same files as payload/, which this build's oskavel-patch is compiled
    # from, and e2e.demo_game checks that patch run's outputs.
    made = tree(out)
    repo = os.path.join(env.src, "payload")
    for rel, (data, _) in made.items():
        check(read(os.path.join(repo, rel)) == data, "%s differs from payload/%s" % (rel, rel))
    # And its run here gives the translated files.
    d = env.fresh_game("make_payload_run")
    code, log, err = env.patch_run(d)
    check(code == 0 and log.endswith("Font extracted.\n"), "the run failed:\n" + log + err)
    check_outputs(env, d, env.translated())

    code, report = payload_check(env, out, env.translated())
    check(code == 0 and "the log ends in \"Patch successful!\"" in report, "payload check:\n" + report)

    # One member's patch swapped for another's: the check names the member.
    swapped = os.path.join(env.work, "swapped_payload")
    shutil.rmtree(swapped, ignore_errors=True)
    env.made.append(swapped)
    shutil.copytree(out, swapped)
    shutil.copyfile(os.path.join(out, "dat", "scene002.txt.zqp"), os.path.join(swapped, "dat", "scene001.txt.zqp"))
    code, report = payload_check(env, swapped, env.translated())
    check(code == 1, "payload check passed a swapped patch:\n" + report)
    check("log: 'scene001.txt...Error!'" in report and
          "zq10e.dat: member 'scene001.txt' does not decode to TRANSLATED's" in report,
          "the swapped member is not named:\n" + report)

    # Again, banner and font from the folder itself: every patch reused, not a byte touched.
    text = make_payload(env, env.translated(), out, banner_and_font=False)
    check(text.count("(reused)") == patches and " unchanged\n" in text, "rerun made patches:\n" + text)
    check(tree(out) == made, "a rerun with nothing changed changed the folder")


def case_make_payload_archive_form(env):
    """TRANSLATED as one whole archive gives the same payload."""
    whole = os.path.join(env.work, "whole_translation")
    parts = os.path.join(env.work, "whole_parts")
    for f in (whole, parts):
        shutil.rmtree(f, ignore_errors=True)
        env.made.append(f)
    os.makedirs(whole)
    r = env.run(env.zqtool, "dat", "extract", os.path.join(env.demo, "game", "zq10.dat"), parts)
    check(r.returncode == 0, "zqtool dat extract: " + r.stderr.decode())
    for name in os.listdir(env.translated("dat")):
        shutil.copyfile(env.translated("dat", name), os.path.join(parts, name))
    r = env.run(env.zqtool, "dat", "create", os.path.join(whole, "zq10.dat"), parts)
    check(r.returncode == 0, "zqtool dat create: " + r.stderr.decode())
    for exe in ("custom.exe", "zq10.exe"):
        shutil.copyfile(env.translated(exe), os.path.join(whole, exe))

    out = os.path.join(env.work, "made_payload_whole")
    shutil.rmtree(out, ignore_errors=True)
    env.made.append(out)
    make_payload(env, whole, out)
    repo = os.path.join(env.src, "payload")
    for rel, (data, _) in tree(out).items():
        check(read(os.path.join(repo, rel)) == data, "%s differs from payload/%s" % (rel, rel))
    code, report = payload_check(env, out, whole)
    check(code == 0, "payload check against the whole archive:\n" + report)


CASES = cases_of(globals())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("case", choices=sorted(CASES))
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    env = Env(args)

    def remove_folders():
        for d in env.made:
            shutil.rmtree(d, ignore_errors=True)
    return run_case(args.case, CASES[args.case], env, on_pass=remove_folders)


if __name__ == "__main__":
    sys.exit(main())
