"""Black-box fixtures: start the built service binary as a user would and talk to it.

Tests run inside a private network namespace (scripts/test wraps pytest in `unshare -n`), so
the service's fixed ports never clash with anything else on the machine.
"""
import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pytest
import requests

# Helpers shared with the other Python suite (the Chromium launcher).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

REPO = pathlib.Path(__file__).resolve().parents[2]
BINARY = pathlib.Path(os.environ.get("OSTREL_BINARY", REPO / "build" / "main" / "ostrel-streaming"))

BASE_ENV = {
    "PUBLIC_IP": "127.0.0.1",
    "TURN_USERNAME": "e2e-user",
    "TURN_PASSWORD": "e2e-pass",
    "JWT_SECRET": "e2e-secret",
    "LOG_LEVEL": "debug",
    "LOG_THROTTLE_INTERVAL_MS": "0",
}


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((host, port)) == 0


class Service:
    """One running service process; its JSON log lines are collected as they arrive."""

    def __init__(self, env=None, cwd=None, wait_ready=True):
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        full_env.update(BASE_ENV)
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
        self._tmp = None
        if cwd is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="ostrel-e2e-")
            cwd = self._tmp.name
        self.cwd = pathlib.Path(cwd)
        self.url = "http://127.0.0.1:9080"
        self.raw_lines = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen(
            [str(BINARY)], cwd=cwd, env=full_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.returncode = None
        if wait_ready:
            self.wait_ready()

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self.raw_lines.append(raw.decode("utf-8", "replace"))

    def wait_ready(self, timeout=15):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"service exited with {self.proc.returncode}: {self.raw_lines}")
            try:
                if requests.get(self.url + "/health", timeout=1).status_code == 200:
                    return
            except requests.RequestException:
                pass
            time.sleep(0.05)
        raise TimeoutError("service did not answer /health")

    def logs(self):
        with self._lock:
            lines = list(self.raw_lines)
        out = []
        for line in lines:
            try:
                out.append(json.loads(line))
            except json.JSONDecodeError:
                pass
        return out

    def events(self, name):
        return [l for l in self.logs() if l.get("event") == name]

    def wait_for_log(self, event, timeout=10, pred=None):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.events(event):
                if pred is None or pred(line):
                    return line
            time.sleep(0.05)
        raise TimeoutError(f"no log line {event!r}; got {[l.get('event') for l in self.logs()]}")

    def wait_exit(self, timeout=20):
        self.returncode = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=2)
        return self.returncode

    def stop(self, sig=signal.SIGTERM, timeout=20):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait_exit(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        if self._tmp is not None:
            self._tmp.cleanup()
            self._tmp = None


@pytest.fixture
def service():
    """A factory: service(env={...}, cwd=...) starts the binary; every process is stopped at teardown."""
    if not BINARY.exists():
        pytest.fail(f"service binary not built: {BINARY}")
    started = []

    def start(env=None, cwd=None, wait_ready=True):
        if wait_ready and port_open(9080):
            pytest.fail("port 9080 is taken: run the black-box tests in their own network namespace")
        svc = Service(env=env, cwd=cwd, wait_ready=wait_ready)
        started.append(svc)
        return svc

    yield start
    for svc in started:
        svc.kill()
