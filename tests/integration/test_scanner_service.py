"""The scanning service beside the real program: started hidden in the program's job,
restarted, given up on, shared, freed from a leftover, and ended with the host.

The stand-in service (DUNEL_FAKE_SCANNER) reports how it was started into its log, then
acts on its mode file: "serve", "exit N", "squat", "with-helper KIND MODE" (see
tests/fixtures/fake_scanner)."""

import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PORT = 5088
IMAGE = "ScannerService.exe"
# A helper in a process group of its own, one in a session of its own, and one in a
# session of its own whose starter has ended, before the service serves.
WITH_HELPERS = "with-helper group with-helper session with-helper orphan serve"
# Every process of the service's tree is gone this soon after the host.
TREE_END_LIMIT = 2.0
SHARING_LINE = ("scanner already running on port 5088 (started by the other Dunel program)"
                " - sharing it")


def install_scanner(folder, mode):
    """The stand-in as folder/ScannerService.exe with `mode` (lines) as its mode file."""
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, IMAGE)
    shutil.copy2(os.environ["DUNEL_FAKE_SCANNER"], program)
    with open(os.path.join(folder, "fake-mode"), "w") as mode_file:
        mode_file.write(mode + "\n")
    return program


def with_scanner(mode):
    """A before_start hook that installs the program's own service."""
    return lambda program: install_scanner(
        os.path.join(program.root, "services", "scanner"), mode)


def port_taken():
    try:
        socket.create_connection(("127.0.0.1", PORT), timeout=0.3).close()
        return True
    except OSError:
        return False


def started_pids(log):
    return [int(pid) for pid in re.findall(r"  scanner started \(pid (\d+)\)\n", log)]


def helper_pids(program):
    """The pids of the helpers that the service reports having started."""
    def reported():
        pids = re.findall(r"^helper (\d+)$", program.read_log("scanner.log"), re.M)
        return len(pids) == 3 and [int(pid) for pid in pids]
    return harness.wait_until("the service's three helpers", reported)


def parent_of(pid):
    """The parent of process `pid`: for the service, the job's keeper."""
    with open("/proc/%d/stat" % pid) as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def service_tree(program):
    """The started service, the helpers it reports and the job's keeper above it."""
    pid = started_pids(program.wait_log("launcher.log", "scanner started (pid "))[0]
    return [pid] + helper_pids(program) + [parent_of(pid)]


def wait_tree_gone(pids):
    harness.wait_until("the service's tree and the job's keeper to end with the host",
                       lambda: not any(harness.process_runs(pid) for pid in pids),
                       limit=TREE_END_LIMIT)


def texts(log):
    """The lines' texts without their time stamps."""
    return [line[21:] for line in log.splitlines()]


class OtherInstance:
    """A stand-in that the test starts itself as ScannerService.exe, away from the
    program's folder, as another program or an earlier run would have left it."""

    def __init__(self, folder, mode):
        program = install_scanner(folder, mode)
        self.output = os.path.join(folder, "output.txt")
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(
                [program], cwd=folder, stdin=subprocess.DEVNULL, stdout=output,
                stderr=output, start_new_session=True)
        harness.wait_until("the other instance on port 5088", port_taken)

    def answers(self):
        """How many health requests it has answered."""
        with open(self.output) as output:
            return output.read().count("answered a health request")

    def close(self):
        harness.end_process(self.process)
        shutil.rmtree(os.path.dirname(self.output), ignore_errors=True)


class ScannerService(unittest.TestCase):
    def setUp(self):
        harness.wait_until("port 5088 to be free", lambda: not port_taken())

    def test_starts_it_hidden_with_its_variables_and_its_output_in_its_log(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=with_scanner("serve")) as program:
            log = program.wait_log("launcher.log", "scanner started (pid ")
            pid = started_pids(log)[0]
            service_log = os.path.join(program.log_dir, "scanner.log")
            report = program.wait_log("scanner.log", "listening on 5088")
            with open(os.path.join(program.local_app_data, "Dunel", "scanner",
                                   "agent.key")) as key_file:
                key = key_file.read()

            env = [line[4:] for line in report.splitlines() if line.startswith("env ")]
            self.assertEqual(env[-5:], [
                "SCANNER_NO_TRAY=1",
                "SCAN_OUTPUT_DIR=" + os.path.join(program.data_dir, "scans"),
                "SCANNER_LOG_DIR=" + program.log_dir,
                "SCANNER_AGENT_KEY=sha256:" + hashlib.sha256(key.encode()).hexdigest(),
                "BACKEND_URL=" + os.environ["DUNEL_BACKEND_URL"]])
            fds = [line for line in report.splitlines() if line.startswith("fd ")]
            self.assertEqual(fds, ["fd 0 /dev/null", "fd 1 " + service_log,
                                   "fd 2 " + service_log])
            self.assertIn("cwd " + os.path.join(program.root, "services", "scanner"),
                          report.splitlines())
            self.assertIn("args 0", report.splitlines())
            self.assertIn("session-leader yes", report.splitlines())
            # The host ignores SIGPIPE (GLib does that); the service must not inherit it.
            self.assertIn("SigIgn:\t0000000000000000", report.splitlines())
            self.assertNotIn(key, log)
            with open(service_log) as service_output:
                self.assertNotIn(key, service_output.read())

            display.close(display.wait_window("Dunel Accounting"))
            self.assertEqual(program.wait_exit(), 0)
            harness.wait_until("the service to end with the program",
                               lambda: not harness.process_runs(pid))
            log = program.read_log("launcher.log")
            self.assertNotIn("exited unexpectedly", log)
            self.assertEqual(started_pids(log), [pid])

    def test_restarts_it_after_an_exit(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=with_scanner("exit 3\nserve")) as program:
            log = harness.wait_until("a second start", lambda: len(
                started_pids(program.read_log("launcher.log"))) == 2 and program.read_log(
                    "launcher.log"))
            first, second = started_pids(log)
            self.assertEqual(texts(log)[-3:], [
                "scanner started (pid %d)" % first,
                "scanner exited unexpectedly: exit status: 3",
                "scanner started (pid %d)" % second])
            program.wait_log("scanner.log", "listening on 5088")

    def test_gives_up_after_five_quick_exits(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=with_scanner("exit 4")) as program:
            service_log = os.path.join(program.log_dir, "scanner.log")
            give_up = "scanner keeps crashing, stopped. See " + service_log
            log = program.wait_log("launcher.log", give_up, limit=90)
            lines = texts(log)
            self.assertEqual(len(started_pids(log)), 5)
            self.assertEqual(lines.count("scanner exited unexpectedly: exit status: 4"), 5)
            self.assertEqual(lines[-2:], ["scanner exited unexpectedly: exit status: 4",
                                          give_up])

    def test_shares_an_instance_that_already_answers(self):
        other = OtherInstance(os.path.join(os.getcwd(), "other-scanner"), "serve")
        try:
            with harness.Display() as display, \
                    harness.Program(display, before_start=with_scanner("serve")) as program:
                program.wait_log("launcher.log", SHARING_LINE)
                # The next cycle's probe, 3 s later, shares on without a second line.
                harness.wait_until("a second probe", lambda: other.answers() >= 2)
                log = program.read_log("launcher.log")
                self.assertEqual(texts(log).count(SHARING_LINE), 1)
                self.assertEqual(started_pids(log), [])
                self.assertIsNone(other.process.poll())
        finally:
            other.close()

    def test_kills_a_leftover_that_holds_the_port_and_starts_it(self):
        leftover = OtherInstance(os.path.join(os.getcwd(), "leftover-scanner"), "squat")
        try:
            with harness.Display() as display, \
                    harness.Program(display, before_start=with_scanner("serve")) as program:
                busy = "port 5088 busy, killing leftover ScannerService.exe"
                program.wait_log("launcher.log", busy, limit=60)
                self.assertEqual(leftover.process.wait(timeout=harness.WAIT_LIMIT),
                                 -signal.SIGKILL)
                log = program.wait_log("launcher.log", "scanner started (pid ")
                self.assertEqual(texts(log)[-2], busy)
                program.wait_log("scanner.log", "listening on 5088")
        finally:
            leftover.close()

    def test_ends_with_its_host_when_the_host_is_killed(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=with_scanner(WITH_HELPERS)) as program:
            tree = service_tree(program)
            program.wait_log("scanner.log", "listening on 5088")
            os.kill(program.process.pid, signal.SIGKILL)
            program.wait_exit()
            wait_tree_gone(tree)

    def test_a_window_close_ends_what_the_service_started(self):
        with harness.Display() as display, \
                harness.Program(display, before_start=with_scanner(WITH_HELPERS)) as program:
            tree = service_tree(program)
            display.close(display.wait_window("Dunel Accounting"))
            self.assertEqual(program.wait_exit(), 0)
            wait_tree_gone(tree)
            self.assertNotIn("exited unexpectedly", program.read_log("launcher.log"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
