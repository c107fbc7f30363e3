#!/usr/bin/env python3
"""OstrelHub.exe as a process under Wine, driven from Linux.

Each test copies the executable into a fresh folder (the settings file lives
beside it), starts it with `wine` from another folder and talks raw HTTP/1.0
to it over the loopback address, which Wine shares with Linux.

Environment: OSTREL_HUB_EXE (the built OstrelHub.exe), WINEPREFIX and
WINEDEBUG; DISPLAY for the one test that needs a window.  CTest sets them,
and scripts/wine-env.sh provides the prefix, the display and a running
wineserver.
"""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

EXE = os.environ.get("OSTREL_HUB_EXE", "")
START_TIMEOUT = 30.0  # a cold Wine may take a while to start a program
EXIT_TIMEOUT = 15.0
ALREADY = "OstrelHub already running. Exit."


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, request, timeout=5.0):
    """Sends request bytes, reads until the server closes: (status, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else 0
    return status, body


def get(port, target):
    status, body = exchange(port, b"GET %s HTTP/1.0\r\n\r\n" % target.encode())
    return status, json.loads(body)


def post(port, target, payload):
    body = json.dumps(payload).encode()
    request = b"POST %s HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (
        target.encode(), len(body), body)
    status, reply = exchange(port, request)
    return status, json.loads(reply)


def refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2.0).close()
        return False
    except OSError:
        return True


def output_lines(raw):
    # A Windows program writes CR LF line ends to a redirected stream.
    return raw.decode("utf-8", "replace").splitlines()


class Hub:
    """One copy of OstrelHub.exe in its own folder, with its settings file."""

    def __init__(self, settings_text=None):
        self.dir = tempfile.mkdtemp(prefix="ostrel-win-")
        self.exe = os.path.join(self.dir, "OstrelHub.exe")
        shutil.copy(EXE, self.exe)
        if settings_text is not None:
            with open(self.settings_path, "wb") as f:
                f.write(settings_text.encode())
        # Started from elsewhere: the settings must be found beside the .exe.
        self.cwd = tempfile.mkdtemp(prefix="ostrel-cwd-")
        self.procs = []

    @property
    def settings_path(self):
        return os.path.join(self.dir, "hub_settings.json")

    def start(self, *args):
        proc = subprocess.Popen(["wine", self.exe, *args], cwd=self.cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(proc)
        return proc

    def run(self, *args, timeout=EXIT_TIMEOUT):
        """Runs to the end: (exit code, stdout, stderr)."""
        proc = self.start(*args)
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.cwd, ignore_errors=True)


def wait_listening(proc, port):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError("the hub ended early with %s: %r" % (proc.returncode, proc.communicate()))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1.0).close()
            return
        except OSError:
            time.sleep(0.1)
    raise AssertionError("nothing listens on port %d" % port)


def settings(port, **extra):
    """A settings file as Windows editors write it: CR LF line ends."""
    members = {"host": "127.0.0.1", "port": port, **extra}
    return "{\r\n" + ",\r\n".join("  %s: %s" % (json.dumps(k), json.dumps(v)) for k, v in members.items()) + "\r\n}"


@unittest.skipUnless(EXE and os.path.exists(EXE), "OSTREL_HUB_EXE is not set")
class HeadlessProcess(unittest.TestCase):
    def setUp(self):
        self.hub = Hub()
        self.addCleanup(self.hub.close)

    def test_relay_round_trip_then_shutdown_ends_with_zero(self):
        port = free_port()
        proc = self.hub.start("--headless", "--port", str(port))
        wait_listening(proc, port)

        self.assertEqual(get(port, "/health"), (200, {"ok": True, "version": "2.0.0"}))
        status, published = post(port, "/v1/publish", {"channel": "EURUSD-copy", "event": "open", "ticket": 4711,
                                                       "symbol": "EURUSD", "lots": 0.1})
        self.assertEqual(status, 200)
        self.assertTrue(published["ok"], published)
        event_id = published["id"]

        status, pulled = get(port, "/v1/pull?channel=EURUSD-copy&client=R1")
        self.assertEqual([e["id"] for e in pulled["events"]], [event_id])
        self.assertEqual(pulled["events"][0]["ticket"], "4711")  # tickets are texts

        status, acked = post(port, "/v1/ack", {"channel": "EURUSD-copy", "id": event_id, "client": "R1"})
        self.assertTrue(acked["ok"], acked)
        self.assertEqual(get(port, "/v1/pull?channel=EURUSD-copy&client=R1")[1]["events"], [])
        # Another receiver still gets it.
        self.assertEqual(len(get(port, "/v1/pull?channel=EURUSD-copy&client=R2")[1]["events"]), 1)

        self.assertEqual(post(port, "/v1/shutdown", {})[0], 200)
        out, err = proc.communicate(timeout=EXIT_TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        # A normal run prints nothing.
        self.assertEqual(out, b"")
        self.assertTrue(refuses(port))

    def test_settings_beside_the_exe_with_crlf_are_read(self):
        port = free_port()
        hub = Hub(settings(port, buffer_minutes=2.0, idle_enabled=False, idle_seconds=45))
        self.addCleanup(hub.close)
        proc = hub.start("--headless")
        wait_listening(proc, port)
        status, stats = get(port, "/v1/stats")
        self.assertEqual(status, 200)
        self.assertEqual(stats["default_ttl_sec"], 120)
        post(port, "/v1/shutdown", {})
        proc.communicate(timeout=EXIT_TIMEOUT)
        self.assertEqual(proc.returncode, 0)
        # A headless run never writes the file.
        with open(hub.settings_path, "rb") as f:
            self.assertIn(b"\r\n", f.read())

    def test_command_line_outcomes(self):
        cases = [
            # args, exit code, what stdout holds, whether stderr has text
            (["--help"], 0, "OstrelHub local copy relay", False),
            (["--headless", "--port", "abc"], 2, None, True),
            (["--headless", "surplus"], 2, None, True),
            # An address this machine does not have: the bind fails.
            (["--headless", "--host", "192.0.2.1", "--port", str(free_port())], 1, "", False),
        ]
        for args, code, stdout_has, stderr_has_text in cases:
            with self.subTest(args=args):
                rc, out, err = self.hub.run(*args)
                self.assertEqual(rc, code, (out, err))
                if stdout_has is None:
                    self.assertEqual(out, b"")
                else:
                    self.assertIn(stdout_has, out.decode("utf-8", "replace"))
                self.assertEqual(bool(err.strip()), stderr_has_text, err)
                if code == 1:
                    # The bind error stands alone on one line.
                    lines = output_lines(out)
                    self.assertEqual(len(lines), 1, lines)
                    self.assertNotEqual(lines[0].strip(), "")


@unittest.skipUnless(EXE and os.path.exists(EXE), "OSTREL_HUB_EXE is not set")
class SecondStart(unittest.TestCase):
    def test_second_start_notifies_the_running_hub_and_exits_with_zero(self):
        port = free_port()
        hub = Hub(settings(port))
        self.addCleanup(hub.close)
        first = hub.start("--headless")
        wait_listening(first, port)

        # The notice goes to the port of the settings file, whatever --port says.
        other = free_port()
        rc, out, err = hub.run("--headless", "--port", str(other))
        self.assertEqual(rc, 0, err)
        self.assertEqual(output_lines(out), [ALREADY + " (notified resident window)"])
        self.assertTrue(refuses(other))

        # The second start raised the alert once; this duplicate is the second.
        status, reply = post(port, "/v1/duplicate", {})
        self.assertEqual((status, reply), (200, {"ok": True, "alert": True, "seq": 2}))

        post(port, "/v1/shutdown", {})
        first.communicate(timeout=EXIT_TIMEOUT)
        self.assertEqual(first.returncode, 0)

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display for the window")
    def test_second_start_while_the_first_has_no_service_could_not_notify(self):
        # The first hub holds the mutex but nothing listens: its window opened
        # after a failed bind, as while a hub is still starting.
        port = free_port()
        hub = Hub(settings(port))
        self.addCleanup(hub.close)
        first = hub.start("--host", "192.0.2.1")
        wait_for_window("Ostrel_v2 Hub", first)

        rc, out, err = hub.run("--headless")
        self.assertEqual(rc, 0, err)
        self.assertEqual(output_lines(out), [ALREADY + " (could not notify)"])
        self.assertIsNone(first.poll(), "the first hub must keep running")

    def test_after_the_first_hub_ends_a_new_one_starts(self):
        port = free_port()
        hub = Hub(settings(port))
        self.addCleanup(hub.close)
        for _ in range(2):
            proc = hub.start("--headless")
            wait_listening(proc, port)
            post(port, "/v1/shutdown", {})
            out, _ = proc.communicate(timeout=EXIT_TIMEOUT)
            self.assertEqual((proc.returncode, out), (0, b""))


def wait_for_window(title, proc):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError("the hub ended early with %s: %r" % (proc.returncode, proc.communicate()))
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        if '"%s"' % title in tree:
            return
        time.sleep(0.2)
    raise AssertionError("no window titled %r" % title)


if __name__ == "__main__":
    unittest.main(verbosity=2)
