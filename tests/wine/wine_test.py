#!/usr/bin/env python3
"""The Windows installer under Wine, on a private Xvfb display, driven through
the helper program wine_probe.exe (probe.cpp) and xdotool.

Usage: wine_test.py --windows-dir BUILD --native-dir BUILD --source-dir SRC --work DIR CASE
  --windows-dir  the cross build (win32/OskavelPatch.exe, tests/wine/wine_probe.exe)
  --native-dir   a native build with zqtool, oskavel-demogame and oskavel-patch
  --work         the display, the Wine prefix and each case's scratch folders
CASE is "setup" (starts Xvfb and makes the Wine prefix, for every case after
it), "cleanup" (ends both) or one of the cases below. Each case gets fresh game
folders in C:\\games and ends with `wineserver -k`. A missing Wine or display
is a failure, never a skip. Screenshots and logs go to --windows-dir/wine-artifacts.
Exit 0 pass, 1 fail.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game import GAME_FILES, OUTPUTS, Failure, Skip, Tools, cases_of, check, check_outputs, run_case, sha  # noqa: E402
from game import checksums  # noqa: E402

CAPTION = "Oskavel English Patch Installation"
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
ID_FOLDER, ID_LOG, ID_BROWSE = 1001, 1002, 1101
INPUTS = [IDOK, ID_FOLDER, ID_BROWSE]
BOX_WAIT_MS = 10000
PROGRAMS = ["wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import", "i686-w64-mingw32-objdump"]


class Session:
    """The display and the Wine prefix that setup makes and cleanup ends."""

    def __init__(self, work):
        self.file = os.path.join(work, "session.json")
        self.prefix = os.path.join(work, "prefix")
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.display = None
        self.xvfb_pid = None

    def environ(self):
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win32")
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def load(self):
        if not os.path.exists(self.file):
            raise Failure("no Wine session: the wine.setup test has not run")
        with open(self.file) as f:
            saved = json.load(f)
        self.display, self.xvfb_pid = saved["display"], saved["xvfb_pid"]
        check(xvfb_alive(self.xvfb_pid), "the Xvfb display of wine.setup is gone")
        return self

    def save(self):
        with open(self.file, "w") as f:
            json.dump({"display": self.display, "xvfb_pid": self.xvfb_pid}, f)

    def end_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.environ(), capture_output=True, timeout=20)
        subprocess.run(["wineserver", "-w"], env=self.environ(), capture_output=True, timeout=20)


def xvfb_alive(pid):
    # Only the Xvfb we started: a recycled pid must not be mistaken for it.
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().split(b"\0")[0].endswith(b"Xvfb")
    except OSError:
        return False


class Env(Tools):
    def __init__(self, args, case):
        self.case_work = os.path.join(args.work, "cases", case)
        shutil.rmtree(self.case_work, ignore_errors=True)
        os.makedirs(self.case_work)
        super().__init__(args.native_dir, args.source_dir, self.case_work)
        self.case = case
        self.exe = os.path.join(args.windows_dir, "win32", "OskavelPatch.exe")
        self.probe_exe = os.path.join(args.windows_dir, "tests", "wine", "wine_probe.exe")
        self.artifacts = os.path.join(args.windows_dir, "wine-artifacts")
        self.session = Session(args.work)
        self.wine_used = False
        self.installer = None

    def wine(self):
        if not self.wine_used:
            self.session.load()
            self.wine_used = True
        return self.session

    def artifact(self, name):
        os.makedirs(self.artifacts, exist_ok=True)
        return os.path.join(self.artifacts, "%s.%s" % (self.case, name))

    def finish(self):
        """Whatever the case left running ends here, and its games go."""
        if self.installer and self.installer.poll() is None:
            self.installer.kill()
            self.installer.wait()
        if self.wine_used:
            self.session.end_wine()
            shutil.rmtree(os.path.join(self.session.drive_c, "games"), ignore_errors=True)

    # ---- the helper program ----

    def probe(self, *args):
        """wine_probe.exe with these arguments: its exit code and its output
        without carriage returns and the last line feed. Its own waits are
        bounded by their last argument (milliseconds); 30 s more for Wine."""
        limit = 30 + (int(args[-1]) // 1000 if args[0].startswith("wait") else 0)
        with open(self.artifact("probe.log"), "ab") as err:
            r = subprocess.run(["wine", self.probe_exe] + [str(a) for a in args], env=self.wine().environ(),
                               stdout=subprocess.PIPE, stderr=err, timeout=limit)
        out = r.stdout.decode("utf-8", "replace").replace("\r", "")
        return r.returncode, out[:-1] if out.endswith("\n") else out

    def probe_ok(self, *args):
        return self.probe(*args)[0] == 0

    def text(self, control, window=CAPTION):
        code, out = self.probe("text", window, control)
        check(code == 0, "cannot read control %d of \"%s\"" % (control, window))
        return out

    def log_text(self):
        return self.text(ID_LOG).rstrip("\n")

    def inputs_state(self):
        return "".join(self.probe("enabled", CAPTION, i)[1] for i in INPUTS)

    # ---- the installer ----

    def start_installer(self, *argv):
        """Starts the installer in C:\\ (so that its folder field starts there)
        and waits for its dialog."""
        session = self.wine()
        log = open(self.artifact("installer.log"), "ab")
        self.installer = subprocess.Popen(["timeout", "300", "wine", self.exe] + list(argv), cwd=session.drive_c,
                                          env=session.environ(), stdout=log, stderr=subprocess.STDOUT)
        log.close()
        check(self.probe_ok("wait", CAPTION, 30000), "the dialog did not appear")

    def start_installer_line(self, line):
        """Starts the installer with exactly this command line (through the
        probe, whose output the installer then shares: it goes to the log, so
        that no pipe waits for the installer's end) and waits for its dialog."""
        with open(self.artifact("installer.log"), "ab") as log:
            r = subprocess.run(["wine", self.probe_exe, "start", line], env=self.wine().environ(), stdout=log,
                               stderr=subprocess.STDOUT, timeout=30)
        check(r.returncode == 0, "cannot start " + line)
        check(self.probe_ok("wait", CAPTION, 30000), "the dialog did not appear for " + line)

    def installer_exit(self):
        """The installer's exit code, waited for at most 20 s; None if it had
        to be killed."""
        try:
            return self.installer.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.installer.kill()
            self.installer.wait()
            return None

    def expect_exit(self, code):
        got = self.installer_exit()
        check(got == code, "exit code %s, expected %d" % ("none" if got is None else got, code))

    def screenshot(self, name, window=CAPTION):
        code, rect = self.probe("rect", window)
        if code != 0:
            return
        left, top, width, height = rect.split()
        r = subprocess.run(["import", "-window", "root", "-crop", "%sx%s+%s+%s" % (width, height, left, top),
                            "+repage", self.artifact(name + ".png")], env=self.wine().environ(), capture_output=True)
        if r.returncode != 0:
            print("(screenshot %s failed)" % name)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.wine().environ(), capture_output=True, timeout=60)

    def point_at_dialog(self):
        """Keys go where the pointer is (there is no window manager): over the dialog."""
        code, rect = self.probe("rect", CAPTION)
        if code == 0:
            left, top, width, height = map(int, rect.split())
            self.xdotool("mousemove", str(left + width // 2), str(top + height // 2))

    def type_folder(self, folder):
        """Puts the folder into the field as a user would: focus it, select all, type."""
        self.point_at_dialog()
        self.probe("focus", CAPTION, ID_FOLDER)
        time.sleep(0.3)
        self.xdotool("key", "--clearmodifiers", "ctrl+a")
        self.xdotool("type", "--delay", "15", "--", folder)
        got = self.text(ID_FOLDER)
        check(got == folder, "folder field holds \"%s\", typed \"%s\"" % (got, folder))

    def key(self, name):
        self.xdotool("key", "--clearmodifiers", name)

    def press(self, control):
        self.probe("click", CAPTION, control)

    def expect_disabled(self):
        ids = ",".join(map(str, INPUTS))
        check(self.probe_ok("wait-enabled", CAPTION, ids, 0, 3000), "controls %s were not disabled by the run" % ids)

    def patch_and_check_disabled(self):
        """Presses "&Patch"; the inputs are disabled while the run lasts (they
        come back at the first timer tick after its end, at least a second on)."""
        self.press(IDOK)
        self.expect_disabled()

    def wait_run_end(self, needle="Font extracted.", timeout_ms=120000):
        """The end of a run: the font lines, then the inputs enabled again."""
        check(self.probe_ok("wait-text", CAPTION, ID_LOG, needle, timeout_ms), "the run did not end")
        check(self.probe_ok("wait-enabled", CAPTION, IDOK, 1, 5000), "inputs not enabled again after the run")

    def expect_box(self, box, text, button, exact=False):
        """A message box by caption: its text (all of it when exact), then a
        press of a button."""
        check(self.probe_ok("wait", box, BOX_WAIT_MS), "no \"%s\" box" % box)
        self.screenshot("box", box)
        code, got = self.probe("statics", box)
        got = got.rstrip("\n")  # each static's text ends in a line feed
        check(got == text if exact else text in got, "box \"%s\" says \"%s\", expected \"%s\"" % (box, got, text))
        self.probe("click", box, button)
        check(self.probe_ok("wait-gone", box, BOX_WAIT_MS), "box \"%s\" did not close" % box)

    def save_log(self, log):
        with open(self.artifact("log.txt"), "w", encoding="utf-8") as f:
            f.write(log + "\n")

    # ---- games ----

    def game_dir(self, name):
        """A folder below C:\\games: its path here and its Windows path."""
        return os.path.join(self.wine().drive_c, "games", name), "C:\\games\\" + name.replace("/", "\\")

    def scratch(self, name):
        return os.path.join(self.case_work, name)

    def make_game(self, game, translated, *options):
        """The demo game (options go to oskavel-demogame). Under Wine every log
        line costs a redraw of the log box, so the full game's run takes most
        of a minute; see make_quick_game."""
        os.makedirs(game, exist_ok=True)
        self.generate_game(game, translated, *options)

    def make_quick_game(self, game, translated):
        """The demo game with only a few members in its archive besides the
        translated ones: a complete, successful run of a few seconds. (Every
        translated member must be there: a patch whose member the archive lacks
        fails the run.)"""
        full, every, members = self.scratch("full"), self.scratch("all"), self.scratch("quick")
        self.generate_game(full, translated)
        os.makedirs(game, exist_ok=True)
        os.makedirs(members)
        for f in ["custom.exe", "zq10.exe"]:
            shutil.copyfile(os.path.join(full, f), os.path.join(game, f))
        r = self.run(self.zqtool, "dat", "extract", os.path.join(full, "zq10.dat"), every)
        check(r.returncode == 0, "cannot extract the demo archive")
        plain = 0
        # Not the extracted order file (.zqa1-order): it names every member.
        for name in sorted(n for n in os.listdir(every) if not n.startswith(".")):
            if not os.path.exists(os.path.join(translated, "dat", name)):
                if plain == 3:
                    continue
                plain += 1
            shutil.copyfile(os.path.join(every, name), os.path.join(members, name))
        r = self.run(self.zqtool, "dat", "create", os.path.join(game, "zq10.dat"), members)
        check(r.returncode == 0, "cannot build the quick archive: " + r.stderr.decode())
        shutil.rmtree(full)
        shutil.rmtree(every)

    def native_run(self, game, out):
        """The native command-line run over a copy of the game: the expected bytes."""
        os.makedirs(out)
        for f in GAME_FILES:
            shutil.copyfile(os.path.join(game, f), os.path.join(out, f))
        code, log, err = self.patch_run(out)
        with open(self.artifact("native.log"), "w", encoding="latin-1") as f:
            f.write(log + err)
        check(code == 0, "the native patch run failed")


def folder_checksums(folder, skip=()):
    """Every file below folder but those named in skip (at its top)."""
    sums = {}
    for base, _, files in os.walk(folder):
        for f in files:
            rel = os.path.relpath(os.path.join(base, f), folder)
            if rel not in skip:
                sums[rel] = sha(os.path.join(base, f))
    return sums


def log_ends_with_run(log):
    tail = 'Patch successful!\n--------\nExtracting font "ROZaveriz" (ROZaveriz.ttf)...\nFont extracted.'
    check(log.endswith(tail), "the log does not end with the run's result, separator and font lines")


# ---- the fixture ----

def setup(args):
    missing = [p for p in PROGRAMS if shutil.which(p) is None]
    check(not missing, "not installed: %s (scripts/install-deps.sh windows)" % " ".join(missing))
    windows, native = args.windows_dir, args.native_dir
    for f in [os.path.join(windows, "win32", "OskavelPatch.exe"), os.path.join(windows, "tests", "wine", "wine_probe.exe"),
              os.path.join(native, "tools", "zqtool"), os.path.join(native, "tools", "demogame", "oskavel-demogame"),
              os.path.join(native, "cli", "oskavel-patch")]:
        check(os.path.exists(f), "%s is missing (scripts/build-windows.sh builds it)" % f)
    cleanup(args)  # what an interrupted earlier session left
    shutil.rmtree(os.path.join(windows, "wine-artifacts"), ignore_errors=True)
    os.makedirs(os.path.join(windows, "wine-artifacts"))
    session = Session(args.work)

    # A display of our own: Xvfb picks a free number and writes it to the file.
    display_file = os.path.join(args.work, "display")
    with open(display_file, "w") as fd, open(os.path.join(args.work, "xvfb.log"), "w") as log:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fd.fileno()), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(fd.fileno(),), stdout=log, stderr=log,
                                start_new_session=True)
    for _ in range(100):
        if os.path.getsize(display_file) > 0 or xvfb.poll() is not None:
            break
        time.sleep(0.1)
    with open(display_file) as f:
        number = f.read().strip()
    check(number != "", "Xvfb did not start (see %s)" % os.path.join(args.work, "xvfb.log"))
    session.display, session.xvfb_pid = ":" + number, xvfb.pid
    session.save()

    env = session.environ()
    # No Mono or Gecko prompts while the prefix is made.
    r = subprocess.run(["wineboot", "-i"], env=dict(env, WINEDLLOVERRIDES="mscoree,mshtml="),
                       capture_output=True, timeout=300)
    check(r.returncode == 0, "wineboot failed: " + r.stderr.decode(errors="replace")[-500:])
    # Wine's own fonts (Tahoma for "MS Shell Dlg", Marlett for the caption
    # buttons), so that the dialog looks as on Windows; the prefix lacks them.
    fonts = "/usr/share/wine/fonts"
    if os.path.isdir(fonts):
        for f in os.listdir(fonts):
            if f.endswith(".ttf"):
                shutil.copyfile(os.path.join(fonts, f), os.path.join(session.drive_c, "windows", "Fonts", f))
    # Without a window manager Wine draws the captions itself.
    r = subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Decorated", "/d", "N",
                        "/f"], env=env, capture_output=True, timeout=60)
    check(r.returncode == 0, "could not configure the Wine prefix")
    session.end_wine()


def cleanup(args):
    session = Session(args.work)
    if os.path.exists(session.file):
        with open(session.file) as f:
            pid = json.load(f)["xvfb_pid"]
        if os.path.isdir(session.prefix):
            session.end_wine()
        if xvfb_alive(pid):
            os.kill(pid, signal.SIGTERM)
        os.unlink(session.file)
    shutil.rmtree(session.prefix, ignore_errors=True)
    shutil.rmtree(os.path.join(args.work, "cases"), ignore_errors=True)


# ---- the cases ----

def case_imports(env):
    r = env.run("i686-w64-mingw32-objdump", "-p", env.exe)
    dump = r.stdout.decode()
    dlls = [l.split("DLL Name:")[1].strip() for l in dump.splitlines() if "DLL Name:" in l]
    print("imports: " + " ".join(dlls))
    allowed = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "msvcrt.dll",
               "comctl32.dll"}
    bad = [d for d in dlls if d.lower() not in allowed]
    check(not bad, "imports beyond Windows system DLLs: " + " ".join(bad))
    headers = env.run("i686-w64-mingw32-objdump", "-h", env.exe).stdout.decode()
    check(not re.search(r" (UPX[0-9]|\.aspack|\.petite|MPRESS[0-9])", headers, re.I), "the executable is packed")
    check("file format pei-i386" in env.run("i686-w64-mingw32-objdump", "-f", env.exe).stdout.decode(),
          "not a 32-bit PE executable")
    check(re.search(r"Subsystem\s+00000002", dump), "not a GUI executable")
    print("size: %d bytes" % os.path.getsize(env.exe))


def case_patch_demo_game(env):
    game, win = env.game_dir("demo")
    translated, expected = env.scratch("translated"), env.scratch("native")
    env.make_game(game, translated)
    env.native_run(game, expected)
    before = folder_checksums(game)
    env.start_installer()
    env.screenshot("start")
    check(env.log_text().startswith("Oskavel English Patch v1.0"), "the log does not start with the banner")
    env.type_folder(win)
    env.patch_and_check_disabled()
    env.wait_run_end()
    log = env.log_text()
    env.save_log(log)
    env.screenshot("done")
    if os.path.exists(env.artifact("done.png")):
        shutil.copyfile(env.artifact("done.png"), os.path.join(env.artifacts, "dialog.png"))
    log_ends_with_run(log)
    # The box keeps the newest 4096 characters (line breaks as CR LF), from the
    # start of a line: the banner and the executables' lines are gone by now.
    r = subprocess.run(["wine", env.probe_exe, "text", CAPTION, str(ID_LOG)], env=env.wine().environ(),
                       capture_output=True, timeout=30)
    shown = len(r.stdout.decode("utf-8")) - 1
    check(shown <= 4096, "the log box holds %d characters, more than 4096" % shown)
    # What is left before the result: whole member lines, patched or copied.
    patched = 0
    for line in log.split("\nPatch successful!")[0].split("\n"):
        check(line.endswith(("...OK!", "...Skipped.")), "unexpected log line \"%s\"" % line)
        patched += line.endswith("...OK!")
    check(patched > 0, "no patched member among the log's last lines")
    env.press(IDCANCEL)
    env.expect_exit(0)
    check_outputs(env, game, translated)
    for f in OUTPUTS:
        check(sha(os.path.join(game, f)) == sha(os.path.join(expected, f)),
              "%s differs from the native patch run's" % f)
    check(folder_checksums(game, skip=OUTPUTS) == before, "the game's own files changed")


def case_missing_folder(env):
    env.start_installer()
    env.type_folder("C:\\games\\not-there")
    env.press(IDOK)
    env.expect_box("Oh no!", 'Error opening folder "C:\\games\\not-there".', IDOK, exact=True)
    state = env.inputs_state()
    check(state == "111", "inputs after the error: %s, expected 111" % state)
    env.press(IDCANCEL)
    env.expect_exit(0)


def case_failing_run_exits_1(env):
    game, win = env.game_dir("noarchive")
    env.make_quick_game(game, env.scratch("translated"))
    os.unlink(os.path.join(game, "zq10.dat"))
    env.start_installer()
    env.type_folder(win)
    env.patch_and_check_disabled()
    env.wait_run_end()
    log = env.log_text()
    env.save_log(log)
    check("Error: Error patching file(s).\n1 file(s) affected.\n--------\n" in log,
          "the log lacks the error picture's message and count")
    check(re.search("OH.*NO!", log, re.S), "the log lacks the error picture")
    env.press(IDCANCEL)
    env.expect_exit(1)


def case_failure_then_success_exits_0(env):
    """Outputs that cannot be written (as in a protected folder) are errors in
    the log; after they are cleared a second run succeeds, and the exit code is 0."""
    game, win = env.game_dir("blocked")
    env.make_quick_game(game, env.scratch("translated"))
    for f in ["custom_e.exe", "zq10e.dat"]:
        os.mkdir(os.path.join(game, f))
    env.start_installer()
    env.type_folder(win)
    env.patch_and_check_disabled()
    env.wait_run_end()
    log = env.log_text()
    check("custom.exe...Error!" in log, "an unwritable output is not an error in the log")
    check("2 file(s) affected." in log, "the log does not count 2 failures")
    for f in ["custom_e.exe", "zq10e.dat"]:
        os.rmdir(os.path.join(game, f))
    env.patch_and_check_disabled()
    check(env.probe_ok("wait-text", CAPTION, ID_LOG, "Patch successful!", 120000), "the second run did not succeed")
    env.wait_run_end()
    env.press(IDCANCEL)
    env.expect_exit(0)


STOP_QUESTION = "Are you sure you want to stop the patching process?"


def case_close_during_run(env):
    game, win = env.game_dir("big")
    env.make_game(game, env.scratch("translated"))
    env.start_installer()
    env.type_folder(win)
    env.patch_and_check_disabled()
    check(env.probe_ok("wait-text", CAPTION, ID_LOG, "Patching DAT file...", 30000), "the archive step did not start")
    env.press(IDCANCEL)
    check(env.probe_ok("wait", "Close", BOX_WAIT_MS), "no confirmation box")
    check("Patch successful!" not in env.log_text(),
          "the run ended before the question was answered: the game is too small")
    env.expect_box("Close", STOP_QUESTION, IDNO)
    env.wait_run_end("Font extracted.", 300000)
    check("Patch successful!" in env.log_text(), "the run did not finish after No")
    # A second run, stopped with Yes: the process ends at once with 1.
    env.patch_and_check_disabled()
    env.press(IDCANCEL)
    env.expect_box("Close", STOP_QUESTION, IDYES)
    env.expect_exit(1)


TEMP_NAME = re.compile(r"\.oskavel-[0-9a-f]{8}\.tmp\Z")
LOCK_NAME = ".oskavel-lock"


def case_stop_keeps_outputs_whole(env):
    """Yes to the stop question while the archive is being written: the
    process ends with 1 and no final name holds a cut-short file; the next run
    in the folder removes what the stopped one left and completes."""
    game, win = env.game_dir("stopped")
    translated, expected = env.scratch("translated"), env.scratch("native")
    # Scaled up (as the command line's killed runs), so that the archive is
    # still being written when Yes comes.
    env.make_game(game, translated, "--extra-mib", "48")
    env.native_run(game, expected)
    game_sums = checksums(game, GAME_FILES)
    env.start_installer(win)
    env.patch_and_check_disabled()
    check(env.probe_ok("wait-text", CAPTION, ID_LOG, "Patching DAT file...", 60000), "the archive step did not start")
    env.press(IDCANCEL)
    check(env.probe_ok("wait", "Close", BOX_WAIT_MS), "no confirmation box")
    check("Patch successful!" not in env.log_text(), "the run ended before the question came: the game is too small")
    env.expect_box("Close", STOP_QUESTION, IDYES)
    env.expect_exit(1)
    names = os.listdir(game)
    temps = [n for n in names if TEMP_NAME.match(n)]
    print("after Yes: " + " ".join(sorted(names)))
    for f in OUTPUTS:
        p = os.path.join(game, f)
        check(not os.path.exists(p) or sha(p) == sha(os.path.join(expected, f)),
              "%s is not the complete output of a clean run" % f)
    check(not os.path.exists(os.path.join(game, "zq10e.dat")) and temps,
          "Yes did not come while the archive was written (no cut-short temporary file)")
    check(set(names) <= set(GAME_FILES + OUTPUTS + temps + [LOCK_NAME]), "unexpected files: %s" % names)
    check(checksums(game, GAME_FILES) == game_sums, "the game's own files changed")

    env.start_installer(win)
    env.patch_and_check_disabled()
    env.wait_run_end("Font extracted.", 300000)
    log = env.log_text()
    env.save_log(log)
    log_ends_with_run(log)
    env.press(IDCANCEL)
    env.expect_exit(0)
    for f in OUTPUTS:
        check(sha(os.path.join(game, f)) == sha(os.path.join(expected, f)), "%s differs from the native run's" % f)
    check(sorted(os.listdir(game)) == sorted(GAME_FILES + OUTPUTS),
          "the folder holds %s after the second run" % sorted(os.listdir(game)))
    check(checksums(game, GAME_FILES) == game_sums, "the game's own files changed")


def case_stop_question_defaults_to_no(env):
    """Enter on the stop question is No: the run goes on and succeeds."""
    game, win = env.game_dir("enter")
    translated = env.scratch("translated")
    env.make_game(game, translated)
    env.start_installer(win)
    env.patch_and_check_disabled()
    check(env.probe_ok("wait-text", CAPTION, ID_LOG, "Patching DAT file...", 30000), "the archive step did not start")
    env.press(IDCANCEL)
    check(env.probe_ok("wait", "Close", BOX_WAIT_MS), "no confirmation box")
    env.screenshot("question", "Close")
    check(env.probe("statics", "Close")[1].rstrip("\n") == STOP_QUESTION, "the box does not ask the stop question")
    check("Patch successful!" not in env.log_text(),
          "the run ended before the question was answered: the game is too small")
    # Keys go to the window under the pointer: the box, over the dialog.
    code, rect = env.probe("rect", "Close")
    check(code == 0, "the box has no place")
    left, top, width, height = map(int, rect.split())
    env.xdotool("mousemove", str(left + width // 2), str(top + height // 2))
    env.key("Return")
    check(env.probe_ok("wait-gone", "Close", BOX_WAIT_MS), "Enter did not answer the box")
    try:
        ended = env.installer.wait(timeout=3)
    except subprocess.TimeoutExpired:
        ended = None  # still running, as it should
    check(ended is None, "Enter on the question ended the installer (exit code %s)" % ended)
    env.wait_run_end("Font extracted.", 300000)
    log = env.log_text()
    env.save_log(log)
    log_ends_with_run(log)
    env.press(IDCANCEL)
    env.expect_exit(0)
    check_outputs(env, game, translated)


def case_folder_without_the_game(env):
    """A folder that holds none of the game's files: the box names it and says
    which folder to choose; no run starts and nothing is written there."""
    game, win = env.game_dir("Пустая папка 空")
    os.makedirs(game)
    env.start_installer()
    before = env.log_text()
    # xdotool cannot type these characters reliably; the field gets them directly.
    env.probe("set-text", CAPTION, ID_FOLDER, win)
    env.press(IDOK)
    env.expect_box("Oh no!", 'The folder "%s" does not hold the game: none of custom.exe, zq10.exe, zq10.dat is in '
                   'it. Choose the folder that holds zq10.exe.' % win, IDOK, exact=True)
    # A run would have written its first lines by now, and disabled the inputs.
    state = env.inputs_state()
    check(state == "111", "inputs after the box: %s, expected 111" % state)
    check(env.log_text() == before, "the log changed: a run started")
    # While the installer runs (its lock file would go with it) and after.
    check(os.listdir(game) == [], "the folder holds %s" % os.listdir(game))
    env.press(IDCANCEL)
    env.expect_exit(0)
    check(os.listdir(game) == [], "the folder holds %s after the installer ended" % os.listdir(game))


def case_enter_and_escape(env):
    game, win = env.game_dir("keys")
    env.make_quick_game(game, env.scratch("translated"))
    env.start_installer()
    env.type_folder(win)
    env.key("Return")
    env.expect_disabled()
    env.wait_run_end()
    check("Patch successful!" in env.log_text(), "the run started by Enter failed")
    # The field has the focus again, so Enter would start another run.
    check(env.probe("focused", CAPTION)[1] == str(ID_FOLDER), "the folder field did not get the focus back")
    env.key("Escape")
    env.expect_exit(0)


def case_unicode_folder(env):
    game, win = env.game_dir("Оскавель 游戏 ü")
    translated = env.scratch("translated")
    env.make_quick_game(game, translated)
    env.start_installer()
    # xdotool cannot type these characters reliably; the field gets them directly.
    env.probe("set-text", CAPTION, ID_FOLDER, win)
    check(env.text(ID_FOLDER) == win, "the folder field does not hold the name")
    env.patch_and_check_disabled()
    env.wait_run_end()
    log = env.log_text()
    env.save_log(log)
    log_ends_with_run(log)
    check("Patching external files...\ncustom.exe...OK!\nzq10.exe...OK!\nPatching DAT file...\n" in log,
          "the log lacks the executables' lines")
    for f in OUTPUTS:
        p = os.path.join(game, f)
        check(os.path.exists(p) and os.path.getsize(p) > 0, "%s was not written in the folder" % f)
    check(sha(os.path.join(game, "custom_e.exe")) == sha(os.path.join(translated, "custom.exe")),
          "custom_e.exe is wrong")
    env.press(IDCANCEL)
    env.expect_exit(0)


def case_browse(env):
    """Cancel leaves the field alone; OK puts the chosen folder into it: the
    field's own folder, which the browser opens at, or the desktop, which it
    selects first when the field names no folder."""
    browser = "Browse for Folder"
    chosen, chosen_win = env.game_dir("Оскавель 游戏")
    os.makedirs(chosen)
    # Reading a new folder once sets its access time (relatime), which Wine
    # keeps in its shell item IDs: read them now, so that the IDs of the
    # field's path and of the browser's tree agree.
    os.listdir(chosen)
    os.listdir(os.path.dirname(chosen))
    env.start_installer()
    env.probe("set-text", CAPTION, ID_FOLDER, chosen_win)
    env.press(ID_BROWSE)
    check(env.probe_ok("wait", browser, BOX_WAIT_MS), "no folder browser")
    env.screenshot("browser", browser)
    prompt = env.probe("statics", browser)[1]
    check("Select the game folder (the one that holds zq10.exe):" in prompt, "the browser's prompt is \"%s\"" % prompt)
    env.probe("click", browser, IDOK)
    check(env.probe_ok("wait-gone", browser, BOX_WAIT_MS), "OK did not close the browser")
    check(env.text(ID_FOLDER) == chosen_win,
          "the browser did not open at the field's folder: the field holds \"%s\"" % env.text(ID_FOLDER))

    env.probe("set-text", CAPTION, ID_FOLDER, "C:\\games\\not-there")
    before = env.text(ID_FOLDER)
    env.press(ID_BROWSE)
    check(env.probe_ok("wait", browser, BOX_WAIT_MS), "no folder browser")
    env.probe("click", browser, IDCANCEL)
    check(env.probe_ok("wait-gone", browser, BOX_WAIT_MS), "Cancel did not close the browser")
    check(env.text(ID_FOLDER) == before, "Cancel changed the folder field")
    env.press(ID_BROWSE)
    check(env.probe_ok("wait", browser, BOX_WAIT_MS), "no folder browser the second time")
    env.probe("click", browser, IDOK)
    check(env.probe_ok("wait-gone", browser, BOX_WAIT_MS), "OK did not close the browser")
    after = env.text(ID_FOLDER)
    check(re.fullmatch(r"C:\\.*\\Desktop", after), "the folder field holds \"%s\", expected the desktop folder" % after)
    env.press(IDCANCEL)
    env.expect_exit(0)


def windows_path(path):
    """The Windows name of a file here, through Wine's drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def case_folder_argument(env):
    """Started with a folder (as when a folder is dropped on the installer's
    icon), the field shows it and Enter patches there, not in the folder the
    installer was started from."""
    game, win = env.game_dir("Оскавель игра 游戏 ü")
    translated = env.scratch("translated")
    env.make_quick_game(game, translated)
    env.start_installer(win)
    check(env.text(ID_FOLDER) == win, "the folder field holds \"%s\", not the argument" % env.text(ID_FOLDER))
    env.point_at_dialog()
    env.key("Return")
    env.expect_disabled()
    env.wait_run_end()
    log = env.log_text()
    env.save_log(log)
    log_ends_with_run(log)
    check(sha(os.path.join(game, "custom_e.exe")) == sha(os.path.join(translated, "custom.exe")),
          "custom_e.exe is wrong")
    for f in OUTPUTS:
        check(os.path.exists(os.path.join(game, f)), "%s was not written in the folder" % f)
        check(not os.path.exists(os.path.join(env.wine().drive_c, f)), "%s was written in the start folder" % f)
    env.key("Escape")
    env.expect_exit(0)


def case_folder_command_lines(env):
    """Command lines as a shortcut may hold them: the folder's last backslash
    before the closing quote (which the system's split takes as a quote), and a
    folder with blanks but no quotes."""
    game, win = env.game_dir("Оскавель игра")
    os.makedirs(game)
    exe = windows_path(env.exe)
    for line, field in [('"%s" "%s\\"' % (exe, win), win + "\\"),
                        ('"%s" %s' % (exe, win), win),
                        ('"%s" "C:\\"' % exe, "C:\\")]:
        env.start_installer_line(line)
        got = env.text(ID_FOLDER)
        check(got == field, "started with %s the field holds \"%s\", expected \"%s\"" % (line, got, field))
        env.press(IDCANCEL)
        check(env.probe_ok("wait-gone", CAPTION, BOX_WAIT_MS), "the dialog did not close")


def case_quoted_path_typed(env):
    """A path pasted with quotes (Explorer's "Copy as path") is patched without them."""
    game, win = env.game_dir("quoted game")
    translated = env.scratch("translated")
    env.make_quick_game(game, translated)
    env.start_installer()
    env.type_folder('"%s"' % win)
    env.patch_and_check_disabled()
    env.wait_run_end()
    log_ends_with_run(env.log_text())
    check(env.text(ID_FOLDER) == win, "the field holds \"%s\" after the run" % env.text(ID_FOLDER))
    check(sha(os.path.join(game, "custom_e.exe")) == sha(os.path.join(translated, "custom.exe")),
          "custom_e.exe is wrong")
    env.press(IDCANCEL)
    env.expect_exit(0)


def lock_folder(folder):
    """Makes folder one in which no file can be created, for root too (the
    immutable attribute), or a read-only one for anyone else."""
    if os.getuid() != 0:
        os.chmod(folder, 0o555)
        return lambda: os.chmod(folder, 0o755)
    r = subprocess.run(["chattr", "+i", folder], capture_output=True)
    if r.returncode != 0:
        raise Skip("cannot make a folder immutable here: " + r.stderr.decode().strip())
    return lambda: subprocess.run(["chattr", "-i", folder], capture_output=True)


def case_locked_folder_elevated(env):
    """A game folder in which nothing can be created: Windows would offer a
    restart as administrator, but Wine's processes are elevated (full
    administrator token), and an elevated installer never asks: the run goes
    ahead as without the question, logs its errors and writes nothing."""
    game, win = env.game_dir("locked")
    env.make_quick_game(game, env.scratch("translated"))
    before = folder_checksums(game)
    unlock = lock_folder(game)
    try:
        env.start_installer(win)
        env.press(IDOK)
        check(not env.probe_ok("wait", "Administrator rights", 3000), "an elevated installer asked for elevation")
        env.wait_run_end("Error extracting font.")
        log = env.log_text()
        env.save_log(log)
        check("Error: Error patching file(s).\n3 file(s) affected.\n--------\n" in log,
              "the log lacks the failed run's message and count")
        env.press(IDCANCEL)
        env.expect_exit(1)
    finally:
        unlock()
    check(folder_checksums(game) == before, "something in the locked folder changed")


CASES = cases_of(globals())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--windows-dir", required=True)
    ap.add_argument("--native-dir", required=True)
    ap.add_argument("--source-dir", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("case", choices=sorted(CASES) + ["setup", "cleanup"])
    args = ap.parse_args()
    for name in ("windows_dir", "native_dir", "source_dir", "work"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    os.makedirs(args.work, exist_ok=True)
    if args.case in ("setup", "cleanup"):
        step = setup if args.case == "setup" else cleanup
        return run_case(args.case, lambda _: step(args), None)
    env = Env(args, args.case)
    try:
        return run_case(args.case, CASES[args.case], env, on_pass=lambda: shutil.rmtree(env.case_work))
    finally:
        env.finish()


if __name__ == "__main__":
    sys.exit(main())
