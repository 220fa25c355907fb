#!/usr/bin/python3
"""TURN relay benchmark: our server (bench_turn_server, built from src/stun) and coturn side by
side under the same turnutils_uclient ChannelData load on loopback.

Each uclient message goes client -> server -> turnutils_peer (echo) -> server -> client, so the
server relays two packets per message. The load is bounded by clients x messages and a timeout.

Usage: bench/turn/run.py [--build DIR] [--clients N] [--messages N] [--length BYTES]
"""
import argparse
import os
import pathlib
import re
import socket
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
USER, PASS = "bench", "bench-pass"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """utime + stime of the whole process (all threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=5)


def wait_udp_server(port, timeout=5.0):
    """Sends a STUN Binding request until something answers."""
    req = bytes.fromhex("000100002112a442") + os.urandom(12)
    deadline = time.time() + timeout
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        while time.time() < deadline:
            s.sendto(req, ("127.0.0.1", port))
            try:
                s.recvfrom(2048)
                return
            except OSError:
                time.sleep(0.05)
    raise RuntimeError(f"no server answering on udp {port}")


def run_load(port, peer_port, args):
    cmd = ["turnutils_uclient", "-c", "-p", str(port), "-u", USER, "-w", PASS,
           "-e", "127.0.0.1", "-r", str(peer_port), "-n", str(args.messages),
           "-l", str(args.length), "-m", str(args.clients), "-z", str(args.interval), "127.0.0.1"]
    t0 = time.monotonic()
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=args.timeout)
    wall = time.monotonic() - t0
    out = r.stdout + r.stderr
    m = re.findall(r"tot_send_msgs=(\d+), tot_recv_msgs=(\d+)", out)
    if not m:
        raise RuntimeError("uclient reported nothing:\n" + out[-2000:])
    sent, received = (int(x) for x in m[-1])
    return sent, received, wall


def measure(name, proc, port, peer_port, args):
    wait_udp_server(port)
    cpu0 = cpu_seconds(proc.pid)
    sent, received, wall = run_load(port, peer_port, args)
    cpu = cpu_seconds(proc.pid) - cpu0
    relayed = 2 * received  # each echoed message crossed the relay twice
    mbit = relayed * args.length * 8 / 1e6
    return {
        "name": name, "sent": sent, "received": received, "wall": wall, "cpu": cpu,
        "pps": relayed / wall, "mbit_per_cpu_s": mbit / cpu if cpu > 0 else float("inf"),
        "us_per_packet": cpu / relayed * 1e6 if relayed else float("nan"),
        "loss": 1 - received / sent if sent else 1.0,
    }


def start_ours(build, port, lo, hi):
    exe = build / "bench" / "turn" / "bench_turn_server"
    if not exe.exists():
        sys.exit(f"{exe} missing: cmake --build {build} --target bench_turn_server")
    return subprocess.Popen([str(exe), str(port), USER, PASS, str(lo), str(hi)],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def start_coturn(tmp, port, lo, hi):
    conf = pathlib.Path(tmp) / "turnserver.conf"
    conf.write_text("\n".join([
        f"listening-port={port}", "listening-ip=127.0.0.1", "relay-ip=127.0.0.1",
        f"min-port={lo}", f"max-port={hi}", "lt-cred-mech", f"user={USER}:{PASS}",
        "realm=bench", "allow-loopback-peers", "no-cli", "no-tls", "no-dtls",
        "no-tcp-relay", "no-multicast-peers", "no-rfc5780",
        "no-stun-backward-compatibility", f"pidfile={tmp}/turnserver.pid",
        f"userdb={tmp}/turndb", "log-file=stdout", "simple-log", ""]))
    return subprocess.Popen(["turnserver", "-c", str(conf)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=str(REPO / "build" / "main"))
    p.add_argument("--clients", type=int, default=40)
    p.add_argument("--messages", type=int, default=4000)
    p.add_argument("--length", type=int, default=1200)
    p.add_argument("--interval", type=int, default=1, help="ms between a client's packets")
    p.add_argument("--timeout", type=int, default=180)
    args = p.parse_args()

    results = []
    with tempfile.TemporaryDirectory(prefix="turn-bench-") as tmp:
        peer_port = free_udp_port()
        peer = subprocess.Popen(["turnutils_peer", "-L", "127.0.0.1", "-p", str(peer_port)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for name, start, lo in (("ostrel", lambda port, lo, hi: start_ours(pathlib.Path(args.build), port, lo, hi), 45000),
                                    ("coturn", lambda port, lo, hi: start_coturn(tmp, port, lo, hi), 46000)):
                port = free_udp_port()
                proc = start(port, lo, lo + 999)
                try:
                    results.append(measure(name, proc, port, peer_port, args))
                finally:
                    stop(proc)
                if proc.stdout is not None:  # ours reports its counters when stopped
                    results[-1]["counters"] = dict(re.findall(r"(\w+)=(\d+)", proc.stdout.read()))
        finally:
            stop(peer)

    print(f"load: {args.clients} clients x {args.messages} messages of {args.length} bytes, "
          f"{args.interval} ms apart, ChannelData via turnutils_peer echo (loopback)")
    print(f"{'server':8} {'pkts/s':>10} {'CPU s':>7} {'us/pkt':>8} {'Mbit/CPU-s':>11} {'loss':>7}")
    for r in results:
        print(f"{r['name']:8} {r['pps']:10.0f} {r['cpu']:7.2f} {r['us_per_packet']:8.2f} "
              f"{r['mbit_per_cpu_s']:11.1f} {r['loss']*100:6.2f}%")
    counters = results[0].get("counters", {}) if results else {}
    if "allocations" in counters:
        relayed = int(counters["relayedToPeer"]) + int(counters["relayedToClient"])
        print(f"ostrel heap allocations: {counters['allocations']} in the whole run for "
              f"{relayed} relayed packets ({int(counters['allocations']) / max(relayed, 1):.4f} per packet; "
              f"dropped {counters['dropped']})")
    if len(results) == 2 and results[1]["mbit_per_cpu_s"] > 0:
        print(f"ratio ostrel/coturn Mbit per CPU-second: "
              f"{results[0]['mbit_per_cpu_s'] / results[1]['mbit_per_cpu_s']:.2f}")


if __name__ == "__main__":
    main()
