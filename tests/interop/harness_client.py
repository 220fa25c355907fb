"""Runs the interop harness: hands it an offer, reads its answer and its event lines."""
import queue
import re
import subprocess
import threading
import time


class Harness:
    def __init__(self, binary, offer, seconds=20, video="video/VP8"):
        self.proc = subprocess.Popen(
            [binary, "--seconds", str(seconds), "--video", video],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()
        self.offer(offer)

    def offer(self, sdp):
        """Hands the harness one more offer; its answer follows in order."""
        self.proc.stdin.write(sdp.rstrip("\r\n") + "\n.\n")
        self.proc.stdin.flush()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def answer(self, timeout=15):
        out = []
        deadline = time.monotonic() + timeout
        while True:
            line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if line is None:
                raise RuntimeError("harness ended: " + self.proc.stderr.read())
            if line == ".":
                return "\r\n".join(out) + "\r\n"
            # Events (ICE checking, say) may come before the answer is complete.
            if re.match(r"^[a-z]=", line):
                out.append(line)
            elif line:
                self.events.append(line)

    def wait_for(self, predicate, timeout=15):
        """The first event line that satisfies predicate; every line read is kept in events."""
        for line in self.events:
            if predicate(line):
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                break
            self.events.append(line)
            if predicate(line):
                return line
        raise AssertionError("no matching event; seen: %r" % self.events[-20:])

    def stop(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Drain what is left (the final drop counters).
        while True:
            try:
                line = self.lines.get(timeout=2)
            except queue.Empty:
                break
            if line is None:
                break
            self.events.append(line)
