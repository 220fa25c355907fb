"""The embedded STUN (3478) and TURN (3479) servers, driven by coturn's clients.

turnutils_stunclient / turnutils_uclient / turnutils_peer are an independent implementation;
the service is the real binary with PUBLIC_IP=127.0.0.1 (see conftest.py).
"""
import re
import socket
import subprocess
import time

import pytest

USER = "e2e-user"
PASS = "e2e-pass"
LOOPBACK_PEERS = {"TURN_ALLOW_LOOPBACK_PEERS": "true"}


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stunclient(port):
    return subprocess.run(["turnutils_stunclient", "-p", str(port), "127.0.0.1"],
                          capture_output=True, text=True, timeout=20)


def uclient(port, user, password, peer_port, messages=5, length=100, clients=1):
    # -c: no RTCP companion allocation. Without -s the client relays through channels.
    args = ["turnutils_uclient", "-v", "-c", "-p", str(port), "-u", user, "-w", password,
            "-e", "127.0.0.1", "-r", str(peer_port), "-n", str(messages), "-l", str(length),
            "-m", str(clients), "-z", "5", "127.0.0.1"]
    return subprocess.run(args, capture_output=True, text=True, timeout=60)


@pytest.fixture
def peer():
    """A turnutils_peer echo server on a free loopback port; stopped by its pid."""
    port = free_udp_port()
    proc = subprocess.Popen(["turnutils_peer", "-L", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.2)
    yield port
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)


def relay_addresses(output):
    return re.findall(r"Received relay addr: ([0-9.]+):(\d+)", output)


def test_servers_log_their_ports(service):
    svc = service()
    stun = svc.wait_for_log("stun.server.started")
    turn = svc.wait_for_log("turn.server.started")
    assert stun["level"] == "INFO" and stun["message"] == "STUN server listening"
    assert stun["meta"]["port"] == 3478
    assert turn["message"] == "TURN server listening"
    assert turn["meta"]["port"] == 3479


@pytest.mark.parametrize("port", [3478, 3479])
def test_binding_is_answered_on_both_ports(service, port):
    service()
    r = stunclient(port)
    assert r.returncode == 0, r.stdout + r.stderr
    assert re.search(r"UDP reflexive addr: 127\.0\.0\.1:\d+", r.stdout + r.stderr)


def test_allocation_with_configured_credentials_relays_through_a_channel(service, peer):
    service(env=LOOPBACK_PEERS)
    r = uclient(3479, USER, PASS, peer, messages=20, length=1200)
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    relays = relay_addresses(out)
    assert relays, out
    for ip, port in relays:
        assert ip == "127.0.0.1"
        assert 49152 <= int(port) <= 49652
    assert "channel bind" in out and "error" not in out.lower(), out
    totals = re.findall(r"tot_send_msgs=(\d+), tot_recv_msgs=(\d+)", out)
    assert totals and totals[-1] == ("20", "20"), out  # the last line holds the totals


def test_relay_port_range_from_the_environment(service, peer):
    service(env={**LOOPBACK_PEERS, "TURN_MIN_PORT": "50010", "TURN_MAX_PORT": "50012"})
    r = uclient(3479, USER, PASS, peer)
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    ports = {int(p) for _, p in relay_addresses(out)}
    assert ports and ports <= {50010, 50011, 50012}, out


def test_allocation_fails_when_every_relay_port_is_taken(service, peer):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as squatter:
        squatter.bind(("0.0.0.0", 50020))
        service(env={**LOOPBACK_PEERS, "TURN_MIN_PORT": "50020", "TURN_MAX_PORT": "50020"})
        r = uclient(3479, USER, PASS, peer)
    out = r.stdout + r.stderr
    assert r.returncode != 0, out
    assert "508 (Insufficient Capacity)" in out, out
    assert not relay_addresses(out)


@pytest.mark.parametrize("port,user,password", [
    (3479, USER, "wrong-pass"),
    (3479, "E2E-user", PASS),   # user names are case-sensitive
    (3479, "someone", PASS),
    (3478, USER, PASS),         # the STUN server grants no allocation at all
])
def test_allocation_refused(service, peer, port, user, password):
    service(env=LOOPBACK_PEERS)
    r = uclient(port, user, password, peer)
    out = r.stdout + r.stderr
    assert r.returncode != 0, out
    assert "Cannot complete Allocation" in out
    assert not relay_addresses(out)


def test_loopback_peers_refused_by_default(service, peer):
    service()
    r = uclient(3479, USER, PASS, peer)
    out = r.stdout + r.stderr
    assert relay_addresses(out), out  # the allocation itself succeeds
    assert "403" in out or r.returncode != 0, out
    assert not re.search(r"tot_recv_msgs=[1-9]", out), out


def test_public_ip_that_is_not_an_address_stops_start_up(service):
    svc = service(env={"PUBLIC_IP": "media.example.com"}, wait_ready=False)
    assert svc.wait_exit() == 1
    fatal = svc.wait_for_log("application.startup.failed")
    assert fatal["level"] == "FATAL"
    assert fatal["message"] == "Failed to initialize STUN/TURN server"
    assert "failed to start STUN server: failed to create STUN server: " in str(fatal)
