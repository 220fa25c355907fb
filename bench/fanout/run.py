#!/usr/bin/python3
"""Fan-out benchmark: one WHIP publisher replaying a pre-encoded 720p VP8 clip (~2.5 Mbit/s)
plus Opus, and N WHEP viewers, against the service binary, stepping N up until loss appears
or a side saturates. Builds nothing; runs everything in a private network namespace and stops
everything it started.

The service runs pinned to one core, the clients (bench_fanout_client: publisher and one
process for all viewers, both on the project's own WebRTC stack as offerers) to another. Per
step, over a fixed window after every viewer has connected and settled:
  server CPU per delivered packet, packets/s delivered, loss at the viewers (sequence gaps /
  expected) and the part of it every viewer saw (lost before the fan-out), viewers short of the
  stream, server RSS per viewer, time from WHEP POST to the first packet and first key-frame
  packet, CPU share of each side (so a client-bound step reads as such), and datagrams the
  kernel dropped for a full receive buffer at the service's sockets and at the clients'.

The publisher paces its packets like a browser (2.5x the clip's bitrate) and answers key-frame
requests by jumping to the clip's next key frame. Viewers count only packets that the stack
has authenticated and decrypted, and ask for 4 MiB socket receive buffers: loopback hands them
each frame in one burst with no link to spread it.

Usage: bench/fanout/run.py [--build DIR] [--steps 50,100,...] [--window S] [--chain light|full]
                           [--keep-going] [--perf-at N] [--service-env NAME=VALUE]
                           [--compare-server PATH] ...
  --build defaults to build/main (the service binary and bench/fanout/bench_fanout_client);
  the clip is encoded once into BUILD/bench/fanout/clip.ivf by make_clip.py when missing.
  --compare-server runs the same steps again against a second service binary (one built with
  -DOSTREL_WITHOUT_CHAIN=ON runs no processing stage) and prints, per step, the service's CPU
  per delivered packet of both and the chain's share of it: (with - without) / with.
"""
import argparse
import json
import os
import pathlib
import select
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

import jwt

REPO = pathlib.Path(__file__).resolve().parents[2]
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024
SECRET = "fanout-bench-secret"
TENANT = "bench"
BASE = "http://127.0.0.1:9080"
SYSCALL_EVENTS = ",".join("syscalls:sys_enter_" + c for c in ("sendmsg", "sendmmsg", "sendto", "poll", "recvmsg"))


def cpu_seconds(pid):
    """utime + stime of the whole process (all threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def enlarge_service_buffers(pid, nbytes):
    """Experiment only: raises SO_RCVBUF on the service's UDP sockets from outside (pidfd_getfd
    duplicates a socket of another process; the option then applies to that same socket), to
    test whether ingest loss is receive-buffer overflow. Returns how many sockets were changed."""
    import ctypes
    import socket
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    changed = 0
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if not os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:["):
                    continue
            except OSError:
                continue
            dup = libc.syscall(438, pidfd, int(fd), 0)  # pidfd_getfd
            if dup < 0:
                continue
            try:
                s = socket.socket(fileno=dup)
                try:
                    if s.type == socket.SOCK_DGRAM:
                        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, nbytes)
                        changed += 1
                finally:
                    s.close()
            except OSError:
                os.close(dup)
    finally:
        os.close(pidfd)
    return changed


def thread_cpu(pid):
    """CPU seconds of each thread name of a process (threads of one name summed)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                raw = f.read()
        except OSError:
            continue
        name = raw[raw.index("(") + 1:raw.rindex(")")]
        fields = raw.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / CLK_TCK
    return out


def rss_kb(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE_KB


def cpu_busy():
    """Per-core (busy, total) jiffies from /proc/stat: the machine is shared, so say how busy."""
    out = {}
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("cpu") and line[3].isdigit():
                name, *vals = line.split()
                vals = [int(v) for v in vals]
                idle = vals[3] + vals[4]
                out[name] = (sum(vals) - idle, sum(vals))
    return out


def socket_drops(pid):
    """Datagrams dropped on arrival (full receive buffer) at UDP sockets of this network namespace:
    (those of process `pid`, all others). Counted per socket by the kernel since it was opened."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            inodes.add(link[8:-1])
    own = other = 0
    with open("/proc/net/udp") as f:
        next(f)
        for line in f:
            cols = line.split()
            if cols[9] in inodes:
                own += int(cols[-1])
            else:
                other += int(cols[-1])
    return own, other


def token(kind, **claims):
    now = int(time.time())
    return jwt.encode({"type": kind, "iat": now, "exp": now + 3600, "tenantId": TENANT, **claims},
                      SECRET, algorithm="HS256")


def post_json(path, tok):
    req = urllib.request.Request(BASE + path, data=b"{}", method="POST",
                                 headers={"Authorization": "Bearer " + tok, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def wait_health(proc, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"service exited with {proc.returncode}")
        try:
            with urllib.request.urlopen(BASE + "/health", timeout=1) as r:
                if r.status == 200:
                    return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("service did not answer /health")


def stop(proc, sig=signal.SIGTERM):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(sig)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


class LineProc:
    """A child that answers each stdin line with one JSON line on stdout."""

    def __init__(self, name, cmd, log):
        self.name = name
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                     text=True, bufsize=1)

    def read(self, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.time()))
            if not r:
                break
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError(f"{self.name} exited ({self.proc.poll()}); see its log")
            line = line.strip()
            if line.startswith("{"):
                return json.loads(line)
        raise TimeoutError(f"{self.name}: no answer within {timeout} s")

    def ask(self, line, timeout):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.read(timeout)


def quantiles(values):
    if not values:
        return None, None
    v = sorted(values)
    return v[len(v) // 2], v[min(len(v) - 1, int(0.95 * (len(v) - 1) + 0.5))]


def find(build, rel):
    p = build / rel
    if not p.exists():
        sys.exit(f"fanout: {p} is missing: build it first (cmake --build {build} --target {p.name})")
    return p


def common_gaps(per_viewer, gaps_per_viewer):
    """Gaps that every viewer receiving the stream saw: lost before the fan-out. Viewers that got
    much less than the others (stalled, just dropped) are left out: they miss packets without gaps."""
    if not per_viewer:
        return 0
    median = sorted(per_viewer)[len(per_viewer) // 2]
    full = [g for c, g in zip(per_viewer, gaps_per_viewer) if c >= 0.9 * median]
    return min(full) if full else 0


def measure_window(args, server, viewers, publisher, window, perf_out=None):
    """Counters and CPU of both sides over one window; returns the deltas."""
    perf = stat = None
    if perf_out:
        perf = subprocess.Popen(["perf", "record", "-q", "-g", "-p", str(server.pid), "-o", str(perf_out),
                                 "--", "sleep", str(window)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # System calls per delivered packet: how well sends are batched, how often the loops wake.
        stat = subprocess.Popen(["perf", "stat", "-x,", "-e", SYSCALL_EVENTS, "-p", str(server.pid),
                                 "--", "sleep", str(window)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
    busy0 = cpu_busy()
    drops0 = socket_drops(server.pid)
    threads0 = thread_cpu(server.pid)
    s0 = viewers.ask("snap", 30)
    t0 = time.monotonic()
    srv0, pub0 = cpu_seconds(server.pid), cpu_seconds(publisher.proc.pid)
    time.sleep(window)
    s1 = viewers.ask("snap", 30)
    t1 = time.monotonic()
    srv1, pub1 = cpu_seconds(server.pid), cpu_seconds(publisher.proc.pid)
    busy1 = cpu_busy()
    drops1 = socket_drops(server.pid)
    threads1 = thread_cpu(server.pid)
    syscalls = {}
    if perf:
        perf.wait(timeout=window + 30)
        for line in stat.communicate(timeout=window + 30)[1].splitlines():
            f = line.split(",")
            if len(f) > 2 and f[0].isdigit():
                syscalls[f[2].split(":")[-1].replace("sys_enter_", "")] = int(f[0])
    wall = t1 - t0
    per_viewer = [b - a for a, b in zip(s0["perViewer"], s1["perViewer"])]
    gaps_per_viewer = [b - a for a, b in zip(s0["gapsPerViewer"], s1["gapsPerViewer"])]
    d = {k: s1[k] - s0[k] for k in ("video", "audio", "bytes", "gaps", "late", "duplicates")}
    d.update(wall=wall, server_cpu=srv1 - srv0, viewer_cpu=s1["cpu"] - s0["cpu"], publisher_cpu=pub1 - pub0,
             connected=s1["connected"], viewers=s1["viewers"], per_viewer=per_viewer, syscalls=syscalls,
             threads={k: v - threads0.get(k, 0.0) for k, v in threads1.items()},
             service_drops=drops1[0] - drops0[0], client_drops=drops1[1] - drops0[1],
             common_gaps=common_gaps(per_viewer, gaps_per_viewer))
    core_share = {}
    for name in busy1:
        b = busy1[name][0] - busy0[name][0]
        t = busy1[name][1] - busy0[name][1]
        core_share[name] = b / t if t else 0.0
    d["core_busy"] = core_share
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=str(REPO / "build" / "main"))
    ap.add_argument("--server", help="service binary (default: BUILD/ostrel-streaming)")
    ap.add_argument("--client", help="default: BUILD/bench/fanout/bench_fanout_client")
    ap.add_argument("--clip", help="VP8 IVF clip (default: BUILD/bench/fanout/clip.ivf, made once if missing)")
    ap.add_argument("--steps", default="50,100,200,300,400,600,800,1000")
    ap.add_argument("--window", type=float, default=10.0, help="seconds measured per step")
    ap.add_argument("--settle", type=float, default=2.0, help="seconds after connecting before measuring")
    ap.add_argument("--chain", choices=("light", "full"), default="light")
    ap.add_argument("--workers", type=int, default=1, help="viewer process media workers")
    ap.add_argument("--connectors", type=int, default=32, help="WHEP exchanges in flight")
    ap.add_argument("--pacing", type=float, default=2.5,
                    help="publisher pacing rate / clip bitrate; 0 sends each frame at once")
    ap.add_argument("--rcvbuf-kib", type=int, default=4096, help="viewer socket receive buffer; 0: default")
    ap.add_argument("--server-core", default="0")
    ap.add_argument("--client-core", default="1")
    ap.add_argument("--max-loss", type=float, default=0.001, help="stop after a step with more loss")
    ap.add_argument("--perf-at", type=int, default=0,
                    help="profile the service with perf during the window of this step and print the top symbols")
    ap.add_argument("--service-rcvbuf-kib", type=int, default=0,
                    help="experiment: enlarge the service's UDP receive buffers from outside once the "
                         "publisher is connected (sockets made later keep the default)")
    ap.add_argument("--service-env", action="append", default=[], metavar="NAME=VALUE",
                    help="extra environment for the service, e.g. LOG_THROTTLE_INTERVAL_MS=0")
    ap.add_argument("--compare-server", metavar="PATH",
                    help="then run the same steps against this second service binary (e.g. one built with "
                         "-DOSTREL_WITHOUT_CHAIN=ON) and print the chain's share of CPU per packet per step")
    ap.add_argument("--verbose", action="store_true", help="print the clients' raw answers")
    ap.add_argument("--keep-going", action="store_true", help="run every step even after loss")
    args = ap.parse_args()

    if not os.environ.get("FANOUT_IN_NETNS"):
        env = dict(os.environ, FANOUT_IN_NETNS="1")
        os.execvpe("unshare", ["unshare", "-n", sys.executable, *sys.argv], env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

    build = pathlib.Path(args.build).resolve()
    server_bin = pathlib.Path(args.server).resolve() if args.server else find(build, "ostrel-streaming")
    client_bin = pathlib.Path(args.client).resolve() if args.client else find(build, "bench/fanout/bench_fanout_client")
    clip = pathlib.Path(args.clip).resolve() if args.clip else build / "bench" / "fanout" / "clip.ivf"
    if not clip.exists():
        print(f"fanout: encoding the clip once into {clip} (takes a minute or two)", flush=True)
        subprocess.run([sys.executable, str(REPO / "bench/fanout/make_clip.py"), str(clip)], check=True)
    if args.compare_server and not pathlib.Path(args.compare_server).exists():
        sys.exit(f"fanout: {args.compare_server} is missing")
    steps = [int(s) for s in args.steps.split(",")]
    os.sched_setaffinity(0, {int(args.client_core)})

    runs = [("with the chain" if args.compare_server else "", server_bin)]
    if args.compare_server:
        runs.append(("without the chain", pathlib.Path(args.compare_server).resolve()))
    results = []
    for label, binary in runs:
        if label:
            print(f"\n=== service {label}: {binary}", flush=True)
        results.append(run_service(args, binary, client_bin, clip, steps))
    if args.compare_server:
        compare(results[0], results[1])


def run_service(args, server_bin, client_bin, clip, steps):
    """One service binary through the steps; returns each measured step's figures."""
    work = tempfile.TemporaryDirectory(prefix="fanout-")
    wd = pathlib.Path(work.name)
    (wd / ".env").write_text(f"PUBLIC_IP=127.0.0.1\nTURN_USERNAME=bench\nTURN_PASSWORD=bench-pass\n"
                             f"JWT_SECRET={SECRET}\nWHIP_WHEP_URL={BASE}\nTURN_ALLOW_LOOPBACK_PEERS=true\n")
    server = publisher = viewers = None
    logs = {n: open(wd / f"{n}.log", "w") for n in ("service", "publisher", "viewers")}
    try:
        server = subprocess.Popen(["taskset", "-c", args.server_core, str(server_bin)], cwd=wd,
                                  env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                       **dict(e.split("=", 1) for e in args.service_env)},
                                  stdout=logs["service"], stderr=subprocess.STDOUT)
        wait_health(server)
        room = post_json("/api/v1/stream/start", token("service"))["roomId"]
        client = ["taskset", "-c", args.client_core, str(client_bin)]
        publisher = LineProc("publisher", client + ["publish", "--room", room, "--token",
                                       token("publish", roomId=room, userId="bench-publisher"),
                                       "--clip", str(clip), "--pacing", str(args.pacing), "--seconds", "1800"], logs["publisher"])
        started = publisher.read(30)
        time.sleep(2)  # the room turns active once the publisher's tracks settle
        if args.service_rcvbuf_kib:
            n = enlarge_service_buffers(server.pid, args.service_rcvbuf_kib * 1024)
            print(f"experiment: SO_RCVBUF {args.service_rcvbuf_kib} KiB set on {n} service UDP sockets "
                  f"(the publisher's among them); the service itself is unchanged")
        rss0 = rss_kb(server.pid)
        base = measure_window(args, server, _NoViewers(), publisher, 3.0)
        viewers = LineProc("viewers", client + ["view", "--room", room, "--token",
                                     token("playback", roomId=room, deviceId="bench-viewer"),
                                     "--workers", str(args.workers), "--connectors", str(args.connectors),
                                     "--chain", args.chain, "--rcvbuf-kib", str(args.rcvbuf_kib),
                                     "--seconds", "1800"], logs["viewers"])
        header(args, started, base, rss0, server_bin)
        rate = None  # packets/s of the stream, from the first step's viewers
        history = []
        figures = []
        for n in steps:
            added = viewers.ask(f"add {n}", 600)
            if args.verbose:
                print(f"        add: {json.dumps(added)}")
            time.sleep(args.settle)
            perf_out = wd / "perf.data" if n == args.perf_at else None
            w = measure_window(args, server, viewers, publisher, args.window, perf_out)
            rss = rss_kb(server.pid)
            if args.verbose:
                print("        window: " + json.dumps({k: v for k, v in w.items() if k != "per_viewer"}))
            history.append((n, w, lossy_kind(w), saturated(w, args)))
            if rate is None and w["per_viewer"]:
                rate = sorted(w["per_viewer"])[len(w["per_viewer"]) // 2] / w["wall"]
            lossy, fig = report(n, added, w, rss, rss0, rate, args)
            figures.append(fig)
            if perf_out:
                delivered = w["video"] + w["audio"]
                calls = ", ".join(f"{k} {v / delivered:.3f}" for k, v in w["syscalls"].items()) if delivered else ""
                print(f"        service system calls per delivered packet: {calls}")
                print_threads(w)
                print_profile(perf_out)
            if lossy and not args.keep_going:
                print(f"fanout: stopping after {n} viewers", flush=True)
                break
        verdict(history)
        drops = viewers.ask("drops", 120)
        print(f"viewer SRTP drops (auth failures mean broken decryption): {json.dumps(drops)}")
        viewers.proc.stdin.write("quit\n")
        viewers.proc.stdin.flush()
        publisher.proc.stdin.close()
        final = publisher.read(10)
        print(f"publisher: {json.dumps(final)}")
        logs["service"].flush()
        summarize_log(wd / "service.log")
        return figures
    finally:
        for p in (viewers, publisher):
            if p is not None:
                try:
                    p.proc.stdin.close()
                except OSError:
                    pass
                stop(p.proc)
        stop(server)
        for f in logs.values():
            f.close()
        if os.environ.get("FANOUT_KEEP_LOGS"):
            print(f"fanout: logs kept in {wd}")
            work._finalizer.detach()


def print_threads(w):
    busy = sorted(((v, k) for k, v in w["threads"].items() if v > 0), reverse=True)
    print("        service CPU by thread: " + ", ".join(f"{k} {v / w['wall']:.0%}" for v, k in busy[:8]))


def lossy_kind(w):
    """Where the step lost packets: 'ingest' (every viewer lost them), 'fan-out', or None."""
    if not w["gaps"]:
        return None
    common = w["common_gaps"] * w["viewers"]
    if common >= w["gaps"]:
        return "ingest"
    return "fan-out" if common == 0 else "ingest and fan-out"


def saturated(w, args):
    sides = []
    if w["server_cpu"] / w["wall"] > 0.9:
        sides.append("service")
    if (w["viewer_cpu"] + w["publisher_cpu"]) / w["wall"] > 0.9:
        sides.append("clients")
    return sides


def verdict(history):
    clean = [n for n, w, kind, _ in history if kind is None and w["connected"] == n]
    print()
    print(f"held with no loss: {max(clean) if clean else 'none'} viewers (largest clean step)")
    for n, w, kind, _ in history:
        if kind:
            print(f"first loss at {n} viewers: lost at the {kind}"
                  + (" (publisher -> service: every viewer lost the same packets)" if kind == "ingest" else ""))
            break
    for n, w, _, sides in history:
        if sides:
            note = (": each viewer decrypts every packet, so the client core bounds the figures from here on"
                    if "clients" in sides else "")
            print(f"first saturated step: {n} viewers, {' and '.join(sides)}{note}")
            break


def summarize_log(path):
    """The service's warnings and errors, and viewer departures, by event (lines the throttle let through)."""
    counts = {}
    for line in open(path, errors="replace"):
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        level, event = rec.get("level", ""), rec.get("event", "")
        meta = rec.get("meta") or {}
        if event == "peer.disconnected":
            event += "/" + str(meta.get("state"))
        elif level not in ("WARN", "ERROR", "FATAL"):
            continue
        counts[f"{level} {event}"] = counts.get(f"{level} {event}", 0) + 1
    if counts:
        print("service log: " + ", ".join(f"{k} x{v}" for k, v in sorted(counts.items())))


def print_profile(perf_data):
    """Where the service's CPU went during the window (perf adds to its CPU: read the row above without it)."""
    r = subprocess.run(["perf", "report", "-i", str(perf_data), "--no-children", "--stdio", "-g", "none",
                        "--percent-limit", "1", "--sort", "dso,symbol"], capture_output=True, text=True)
    rows = [" ".join(l.split()[:4]) for l in r.stdout.splitlines() if l.strip() and not l.startswith("#")]
    print("        service profile (self time, >= 1%):")
    for l in rows[:30]:
        print("          " + l.strip())
    # The processing chain's own code, all symbols counted: a lower bound of its cost, since the
    # copies and allocations it asks for show up under libc.
    r = subprocess.run(["perf", "report", "-i", str(perf_data), "--no-children", "--stdio", "-g", "none",
                        "--percent-limit", "0", "--sort", "symbol"], capture_output=True, text=True)
    chain = sum(float(l.split()[0].rstrip("%")) for l in r.stdout.splitlines()
                if "webrtc::interceptor::" in l and l.split() and l.split()[0].endswith("%"))
    print(f"        processing chain's own code (webrtc::interceptor, self time): {chain:.1f}% of the service's samples")


class _NoViewers:
    """Stands in for the viewer process while only the publisher runs."""

    def ask(self, line, timeout):
        return {"video": 0, "audio": 0, "bytes": 0, "gaps": 0, "late": 0, "duplicates": 0, "cpu": 0.0,
                "connected": 0, "viewers": 0, "perViewer": [], "gapsPerViewer": []}


def header(args, started, base, rss0, server_bin):
    load = open("/proc/loadavg").read().split()[:3]
    print("fan-out benchmark: one publisher (pre-encoded VP8 720p30 ~2.5 Mbit/s + Opus), N viewers, "
          f"service pinned to core {args.server_core}, clients to core {args.client_core}")
    print(f"service: {server_bin}")
    print(f"viewer chain: {args.chain}; viewer workers: {args.workers}; viewer SO_RCVBUF {args.rcvbuf_kib} KiB; "
          f"publisher pacing {args.pacing}x; window {args.window:.0f} s per step; SRTP profile {started.get('profile')}")
    print(f"machine: shared with other jobs and noisy (loadavg {' '.join(load)}); "
          f"'core busy' is the whole core, ours and others'")
    print(f"publisher only: service RSS {rss0 / 1024:.1f} MiB, service CPU {base['server_cpu'] / base['wall'] * 100:.1f}%"
          f" of a core, publisher CPU {base['publisher_cpu'] / base['wall'] * 100:.1f}%")
    print()
    print("columns: viewers connected at the end of the window; packets/s delivered to all viewers; service CPU")
    print("  per delivered packet; loss = sequence gaps / expected, and the part every viewer saw (lost before the")
    print("  fan-out, at the service's ingest); viewers short of the stream rate; service RSS")
    print("  growth per viewer; ms from WHEP POST to first packet / first key frame (median) / key frame p95 of the")
    print("  step's new viewers; CPU share of one core: service, clients; other jobs' share of those two cores")
    print(f"{'viewers':>7} {'conn':>5} {'pkts/s':>8} {'srv us/pkt':>10} {'loss':>8} {'ingest':>7} {'short':>5} "
          f"{'KiB/viewer':>10} {'1st/key/p95 ms':>17} {'srv cpu':>7} {'cli cpu':>7} "
          f"{'others 0/1':>11}  saturated")


def report(n, added, w, rss, rss0, rate, args):
    delivered = w["video"] + w["audio"]
    pps = delivered / w["wall"]
    us = w["server_cpu"] / delivered * 1e6 if delivered else float("nan")
    expected = delivered + w["gaps"]
    loss = w["gaps"] / expected if expected else 0.0
    # Gaps that every viewer saw happened before the fan-out: publisher -> service ingest.
    common = w["common_gaps"] * n / expected if expected else 0.0
    # Viewers that got clearly less than the stream (a stalled viewer shows no gaps).
    short = sum(1 for c in w["per_viewer"] if rate and c / w["wall"] < 0.9 * rate)
    kib = (rss - rss0) / n if n else 0
    first, key = added.get("firstPacketMs", {}), added.get("keyFrameMs", {})
    key_s = (f"{first.get('median', 0):.0f}/{key.get('median', 0):.0f}/{key.get('p95', 0):.0f}"
             if key.get("n") else "-")
    srv = w["server_cpu"] / w["wall"]
    cli = (w["viewer_cpu"] + w["publisher_cpu"]) / w["wall"]
    busy = w["core_busy"]
    # What other jobs on this shared machine took of our two cores during the window.
    other0 = max(0.0, busy.get("cpu" + args.server_core, 0) - srv)
    other1 = max(0.0, busy.get("cpu" + args.client_core, 0) - cli)
    sat = []
    if srv > 0.9:
        sat.append("server")
    if cli > 0.9:
        sat.append("client")
    if srv + other0 > 0.97 and srv <= 0.9:
        sat.append("server core shared")
    if cli + other1 > 0.97 and cli <= 0.9:
        sat.append("client core shared")
    print(f"{n:>7} {w['connected']:>5} {pps:>8.0f} {us:>10.2f} {loss:>8.3%} {common:>7.3%} {short:>5} {kib:>10.0f} "
          f"{key_s:>17} {srv:>7.0%} {cli:>7.0%} {other0:>5.0%}/{other1:<5.0%}  {', '.join(sat) or '-'}", flush=True)
    if added.get("errors"):
        print(f"        connect errors: {added['errors']}")
    if key.get("n", 0) < added.get("added", 0):
        print(f"        {added.get('added', 0) - key.get('n', 0)} new viewers saw no key frame within the wait")
    if w["service_drops"] or w["client_drops"]:
        print(f"        datagrams dropped for a full socket receive buffer: at the service's sockets "
              f"{w['service_drops']}, at the clients' {w['client_drops']}")
    if w["late"] or w["duplicates"]:
        print(f"        late/reordered packets {w['late']}, duplicates {w['duplicates']}")
    fig = {"n": n, "connected": w["connected"], "pps": pps, "us": us, "loss": loss, "srv": srv, "other": other0}
    return loss > args.max_loss or short > 0 or w["connected"] < n, fig


def compare(with_chain, without):
    """Per step, the service's CPU per delivered packet with and without the processing chain."""
    print()
    print("chain's share of the service's CPU per delivered packet: (with - without) / with")
    print("  (the two runs are sequential; 'others' is what other jobs took of the service's core)")
    print(f"{'viewers':>7} {'with us/pkt':>11} {'without':>8} {'share':>6} {'pkts/s with/without':>20} "
          f"{'loss with/without':>18} {'others with/without':>20}")
    without_by_n = {f["n"]: f for f in without}
    for a in with_chain:
        b = without_by_n.get(a["n"])
        if b is None:
            print(f"{a['n']:>7} {a['us']:>11.2f} {'-':>8}")
            continue
        share = (a["us"] - b["us"]) / a["us"] if a["us"] else float("nan")
        print(f"{a['n']:>7} {a['us']:>11.2f} {b['us']:>8.2f} {share:>6.0%} {a['pps']:>10.0f}/{b['pps']:<9.0f} "
              f"{a['loss']:>8.3%}/{b['loss']:<9.3%} {a['other']:>9.0%}/{b['other']:<10.0%}", flush=True)


if __name__ == "__main__":
    main()
