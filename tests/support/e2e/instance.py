"""One user of the program: a private HOME with its XDG directories, the
desktop entry installed for that user, and the program started as
WebKitWebDriver's browser (vesk-messenger-automation, through record-exit,
which keeps its process id and exit status).
"""
import os
import signal
import subprocess
import time

from webdriver import Driver

SUPPORT = os.path.dirname(os.path.abspath(__file__))
RECORD_EXIT = os.path.join(SUPPORT, "record-exit")


class Instance:
    def __init__(self, name, root):
        self.name = name
        self.dir = os.path.join(root, name)
        self.home = os.path.join(self.dir, "home")
        self.data_home = os.path.join(self.home, ".local", "share")
        self.runtime = os.path.join(self.dir, "run")
        self.state = os.path.join(self.dir, "state")
        for path in (self.data_home, os.path.join(self.home, ".config"),
                     os.path.join(self.home, ".cache"), os.path.join(self.dir, "tmp"),
                     self.state):
            os.makedirs(path, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update(
            HOME=self.home, XDG_DATA_HOME=self.data_home,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"), XDG_RUNTIME_DIR=self.runtime,
            TMPDIR=os.path.join(self.dir, "tmp"), GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        self.driver = None
        self.session = None
        self.runs = 0

    # The user's installation.
    def install_desktop_entry(self, build_dir):
        """`cmake --install` of the desktop entry and icons for this user (~/.local)."""
        subprocess.run(["cmake", "--install", build_dir, "--component", "desktop", "--prefix",
                        os.path.join(self.home, ".local")], check=True,
                       stdout=subprocess.DEVNULL)
        return os.path.join(self.data_home, "applications", "org.vesk.messenger.desktop")

    # The program.
    def start(self, program):
        """Starts the program under a new WebDriver session; returns the session."""
        self.runs += 1
        log = os.path.join(self.dir, f"driver-{self.runs}.log")
        self.driver = Driver(self.env, log)
        for name in ("pid", "status"):
            path = os.path.join(self.state, name)
            if os.path.exists(path):
                os.remove(path)
        self.session = self.driver.session(RECORD_EXIT, [self.state, program])
        deadline = time.monotonic() + 10
        while self.pid is None:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.name}: the program's process id was not recorded")
            time.sleep(0.02)
        return self.session

    def _read(self, name):
        try:
            with open(os.path.join(self.state, name)) as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            return None

    @property
    def pid(self):
        return self._read("pid")

    @property
    def exit_status(self):
        return self._read("status")

    def running(self):
        pid = self.pid
        if pid is None or self.exit_status is not None:
            return False
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        return True

    def wait_exit(self, timeout):
        deadline = time.monotonic() + timeout
        while self.exit_status is None:
            if time.monotonic() > deadline:
                raise TimeoutError(f"{self.name}: the program did not end")
            time.sleep(0.05)
        return self.exit_status

    def stop(self):
        """Ends the session, then whatever of the program is left, then the driver."""
        if self.session is not None:
            if self.running():
                self.session.delete()
            self.session = None
        pid = self.pid
        for sent in (signal.SIGTERM, signal.SIGKILL):
            if pid is None or not self.running():
                break
            try:
                os.kill(pid, sent)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + 10
            while self.running() and time.monotonic() < deadline:
                time.sleep(0.05)
        if self.driver is not None:
            self.driver.close()
            self.driver = None
