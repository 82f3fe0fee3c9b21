"""Runs the real program (or any GUI test program) under a private X display.

Use from a test script in this folder:

    import harness

    with harness.Display(window_manager=True) as display:    # Xvfb on a free number, openbox
        with harness.Program(display) as program:           # the real program in a temp root
            program.wait_log("launcher.log", "Dunel Accounting starting")
            window = display.wait_window("Dunel Accounting")
            print(display.geometry(window), display.window_state(window))
            display.close(window)                           # a close request, as the user's
            assert program.wait_exit() == 0

Display(window_manager=False) gives a bare Xvfb; Display(None) stands for no display
at all (Program then starts without DISPLAY). Program(display, binary=..., args=...,
env={...}, before_start=callable(program), wrapper=[...]) takes another binary, extra
arguments or variables (None removes one), a hook that prepares the temp folder before
the start, and a command put before the program's path and arguments that execs them
(such as setpriv). The binary is hard-linked (or copied) into `program.root`, so the
program's own folder is the temp folder; ProgramData, LOCALAPPDATA, TMPDIR, HOME and the
XDG folders lie inside it.
`program.log_dir` is the log folder, `program.output_lines()` what the program printed.
The real program's path comes from DUNEL_PROGRAM (set by CTest). Everything started is
ended when its `with` block ends. Time limits are generous and only guard against hangs.
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

WAIT_LIMIT = 30.0
POLL = 0.02


class TestFailure(AssertionError):
    pass


def wait_until(what, check, limit=WAIT_LIMIT):
    """Polls `check` until it returns something true; returns that value."""
    give_up = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > give_up:
            raise TestFailure("timed out waiting for " + what)
        time.sleep(POLL)


class Display:
    def __init__(self, window_manager=True, screen="1920x1080x24"):
        self.window_manager = window_manager
        self.screen = screen
        self.name = None
        self._processes = []

    def __enter__(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self._processes.append(xvfb)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.__exit__(None, None, None)
            raise TestFailure("Xvfb did not start")
        self.name = ":" + number
        if self.window_manager:
            self._processes.append(subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env(),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            try:
                wait_until("the window manager", lambda: "window id #" in self.x(
                    "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
            except BaseException:
                # A failing __enter__ gets no __exit__: end what was started here.
                self.__exit__(None, None, None)
                raise
        return self

    def __exit__(self, *exception):
        for process in reversed(self._processes):
            end_process(process)
        self._processes.clear()

    def env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.name}

    def x(self, *command, check=True):
        """Runs an X tool on this display; its standard output."""
        result = subprocess.run(command, env=self.env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise TestFailure(" ".join(command) + ": " + result.stderr.strip())
        return result.stdout

    def find_windows(self, title):
        """Visible windows whose whole title is `title`, as X window ids."""
        found = self.x("xdotool", "search", "--onlyvisible", "--name",
                       "^" + re.escape(title) + "$", check=False)
        return [int(line) for line in found.split()]

    def wait_window(self, title, limit=WAIT_LIMIT):
        """The one visible window titled `title`, once it exists."""
        windows = wait_until("a window titled " + title, lambda: self.find_windows(title), limit)
        if len(windows) != 1:
            raise TestFailure("%d windows titled %s" % (len(windows), title))
        return windows[0]

    def geometry(self, window):
        """(width, height) of the window's client area."""
        out = self.x("xdotool", "getwindowgeometry", str(window))
        width, height = re.search(r"Geometry: (\d+)x(\d+)", out).groups()
        return int(width), int(height)

    def wait_geometry(self, window, size):
        return wait_until("window size %dx%d" % size, lambda: self.geometry(window) == size)

    def prop(self, window, name):
        return self.x("xprop", "-id", str(window), name)

    def window_state(self, window):
        """The _NET_WM_STATE atoms of the window, e.g. {"MAXIMIZED_VERT", "ABOVE"}."""
        return set(re.findall(r"_NET_WM_STATE_(\w+)", self.prop(window, "_NET_WM_STATE")))

    def restore(self, window):
        self.x("wmctrl", "-i", "-r", str(window), "-b", "remove,maximized_vert,maximized_horz")

    def resize(self, window, width, height):
        self.x("wmctrl", "-i", "-r", str(window), "-e", "0,-1,-1,%d,%d" % (width, height))

    def close(self, window):
        self.x("wmctrl", "-i", "-c", str(window))

    def key(self, window, keys):
        """Types `keys` into the window as the user would (GTK ignores sent events)."""
        self.x("xdotool", "windowactivate", "--sync", str(window))
        self.x("xdotool", "key", "--clearmodifiers", keys)

    def colours(self, window, path):
        """The number of distinct colours in a screenshot of the window, saved at `path`."""
        self.x("import", "-window", str(window), path)
        return int(subprocess.run(["identify", "-format", "%k", path], capture_output=True,
                                  text=True, check=True).stdout)


class Program:
    def __init__(self, display, binary=None, args=(), env=None, before_start=None, wrapper=()):
        self.display = display
        self.binary = binary or os.environ["DUNEL_PROGRAM"]
        self.args = list(args)
        self.wrapper = list(wrapper)
        self.extra_env = env or {}
        self.before_start = before_start
        self.process = None
        self._lines = []
        self._lines_lock = threading.Lock()

    def __enter__(self):
        self.tmp = tempfile.mkdtemp(prefix="dunel-it-", dir=os.getcwd())
        self.root = os.path.join(self.tmp, "root")
        self.program_data = os.path.join(self.tmp, "ProgramData")
        self.data_dir = os.path.join(self.program_data, "DunelAccounting")
        self.log_dir = os.path.join(self.data_dir, "logs")
        self.local_app_data = os.path.join(self.tmp, "LocalAppData")
        home = os.path.join(self.tmp, "home")
        runtime_dir = os.path.join(self.tmp, "runtime")
        for folder in (self.root, self.program_data, self.local_app_data, home, runtime_dir,
                       os.path.join(self.tmp, "tmp")):
            os.makedirs(folder)
        os.chmod(runtime_dir, 0o700)
        self.exe = os.path.join(self.root, os.path.basename(self.binary))
        try:
            os.link(self.binary, self.exe)
        except OSError:
            shutil.copy2(self.binary, self.exe)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "ProgramData": self.program_data,
            "LOCALAPPDATA": self.local_app_data,
            "TMPDIR": os.path.join(self.tmp, "tmp"),
            "XDG_RUNTIME_DIR": runtime_dir,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "LC_ALL": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        if self.display is not None:
            env["DISPLAY"] = self.display.name
        env.update(self.extra_env)
        env = {name: value for name, value in env.items() if value is not None}
        self.env = env
        if self.before_start:
            self.before_start(self)
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(self.wrapper + [self.exe] + self.args,
                                            cwd=self.root, env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=stderr, start_new_session=True)
        threading.Thread(target=self._read_output, daemon=True).start()
        return self

    def __exit__(self, exception_type, *rest):
        if self.process is not None:
            end_process(self.process, group=True)
        # The toolkit's accessibility bus leaves the process group as a daemon; it carries
        # this program's runtime folder in its environment.
        end_processes_with_env("XDG_RUNTIME_DIR", self.env["XDG_RUNTIME_DIR"])
        if exception_type is not None:
            print("--- program's standard error ---")
            print(self.stderr())
            for name in sorted(os.listdir(self.log_dir)) if os.path.isdir(self.log_dir) else []:
                print("--- %s ---" % name)
                print(self.read_log(name))
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _read_output(self):
        for raw in self.process.stdout:
            with self._lines_lock:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def output_lines(self):
        with self._lines_lock:
            return list(self._lines)

    def wait_output(self, pattern, limit=WAIT_LIMIT):
        """The first line printed by the program that matches `pattern` (a regex)."""
        def matching():
            for line in self.output_lines():
                if re.search(pattern, line):
                    return line
            self._fail_if_ended("a line " + pattern)
            return None
        return wait_until("the program to print " + pattern, matching, limit)

    def stderr(self):
        with open(self.stderr_path, "rb") as errors:
            return errors.read().decode("utf-8", "replace")

    def read_log(self, name):
        path = os.path.join(self.log_dir, name)
        if not os.path.isfile(path):
            return ""
        with open(path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def wait_log(self, name, text, limit=WAIT_LIMIT):
        """Waits until the log file `name` contains `text`; returns the file's content."""
        def found():
            content = self.read_log(name)
            if text in content:
                return content
            self._fail_if_ended(text)
            return None
        return wait_until(text + " in " + name, found, limit)

    def wait_exit(self, limit=WAIT_LIMIT):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise TestFailure("the program did not end")

    def _fail_if_ended(self, waited_for):
        code = self.process.poll()
        if code is not None:
            raise TestFailure("the program ended with %d before %s" % (code, waited_for))


def end_process(process, group=False):
    """Kills `process` (with its process group: what it started) and reaps it."""
    try:
        if group:
            os.killpg(process.pid, signal.SIGKILL)
        elif process.poll() is None:
            process.kill()
    except ProcessLookupError:
        pass
    process.wait()
    if process.stdout is not None:
        process.stdout.close()


def end_processes_with_env(name, value):
    """Kills every process whose environment holds `name`=`value`."""
    entry = ("%s=%s" % (name, value)).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as environ:
                if entry in environ.read().split(b"\0"):
                    os.kill(int(pid), signal.SIGKILL)
        except (OSError, ProcessLookupError):
            pass


def process_runs(pid):
    """Whether process `pid` runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
