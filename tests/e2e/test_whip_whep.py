"""Publish and playback from outside: an aiortc publisher through WHIP, aiortc viewers through
WHEP receiving the relayed audio, the refusals of both endpoints, the viewers' wait for a
publisher, and the connection-attempt counter."""
import asyncio
import re
import socket
import time

import requests

import tokens
from peers import connect, create_room, mint, post_offer, wait_state


def attempts(svc, protocol, outcome):
    text = requests.get(svc.url + "/metrics").text
    m = re.search(r'^ostrel_streaming_connection_attempts_total\{(?=[^}]*protocol="%s")(?=[^}]*outcome="%s")[^}]*\} (\S+)$'
                  % (protocol, outcome), text, re.M)
    return float(m.group(1)) if m else 0.0


def test_publish_then_two_viewers_hear_the_audio(service):
    svc = service()
    create_room(svc, "live")

    async def run():
        whip_before = attempts(svc, "whip", "success")
        pub, r, _ = await connect(svc, "/whip/live", mint("publish", "live", userId="alice"), send=True)
        viewers = []
        try:
            assert r.status_code == 201, r.text
            assert r.headers["Location"] == "/whip/live"
            assert r.headers["Content-Type"] == "application/sdp"
            answer = r.text
            assert " typ host" in answer and " typ relay" in answer, answer
            assert "a=end-of-candidates" in answer
            # The table's feedback comes back as far as the offer has it, and nothing else.
            offer = pub.localDescription.sdp
            table = {"goog-remb", "ccm fir", "nack", "nack pli", "transport-cc"}
            answered = set(re.findall(r"^a=rtcp-fb:\d+ (.+?)\r?$", answer, re.M))
            offered = set(re.findall(r"^a=rtcp-fb:\d+ (.+?)\r?$", offer, re.M))
            assert answered == table & offered, (answered, offered)
            assert re.search(r"^a=rtpmap:\d+ VP8/90000", answer, re.M)
            assert re.search(r"^a=rtpmap:\d+ opus/48000/2", answer, re.M)
            if "H264/90000" in answer:
                assert "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f" in answer
            assert attempts(svc, "whip", "success") == whip_before + 1
            await wait_state(pub, "connected")

            ready = await asyncio.get_running_loop().run_in_executor(
                None, lambda: svc.wait_for_log("stream.publish.ready", timeout=10))
            assert ready["message"] == "Room ready \u2014 publisher tracks settled"
            # The room turns active after both tracks arrived (300 ms after the last).
            events = [l.get("event") for l in svc.logs()]
            assert events.count("stream.publish.track.received") == 2
            last_track = max(i for i, e in enumerate(events) if e == "stream.publish.track.received")
            assert events.index("stream.publish.ready") > last_track
            st = requests.get(svc.url + "/api/v1/stream/status",
                              headers=tokens.bearer(tokens.service_token())).json()
            assert st["rooms"][0]["isActive"] is True

            for device in ("d1", "d2"):
                v, vr, vt = await connect(svc, "/whep/live", mint("playback", "live", deviceId=device))
                assert vr.status_code == 201, vr.text
                assert vr.headers["Location"] == "/whep/live"
                viewers.append((v, vt))
            for v, _ in viewers:
                await wait_state(v, "connected")
            for _, vt in viewers:
                frames = [await asyncio.wait_for(vt["audio"].recv(), 5) for _ in range(20)]
                assert all(f.sample_rate == 48000 for f in frames)
            joined = svc.events("stream.subscribe.started")
            assert [l["meta"]["subscriberCount"] for l in joined] == [1, 2]
            assert all(l["meta"]["hasVideo"] and l["meta"]["hasAudio"] for l in joined)
            # Each viewer's connect asks the publisher for a key frame.
            await asyncio.get_running_loop().run_in_executor(
                None, lambda: svc.wait_for_log("stream.peer.pli.dispatched", timeout=5))

            # The publisher leaving closes every viewer.
            await pub.close()
            await asyncio.get_running_loop().run_in_executor(
                None, lambda: svc.wait_for_log("peer.disconnected", timeout=15,
                                               pred=lambda l: l["meta"].get("role") == "publisher"))
            deadline = time.monotonic() + 10
            while len(svc.events("room.peer.removed")) < 2 and time.monotonic() < deadline:
                await asyncio.sleep(0.1)
            assert len(svc.events("room.peer.removed")) == 2
            await asyncio.get_running_loop().run_in_executor(
                None, lambda: svc.wait_for_log("peer.disconnected", timeout=10,
                                               pred=lambda l: l["meta"].get("role") == "subscriber"))
        finally:
            await pub.close()
            for v, _ in viewers:
                await v.close()

    asyncio.run(run())


def test_refusals_of_both_endpoints(service):
    svc = service()
    create_room(svc, "r1")
    create_room(svc, "other", tenant="tenant-b")
    sdp = "v=0\r\n"
    cases = [
        ("/whip/r1", None, 401, "Unauthorized", "invalid_token"),
        ("/whip/r1", mint("playback", "r1", deviceId="d"), 401, "Unauthorized", "wrong_token_type"),
        ("/whip/nope", mint("publish", "nope", tenant="tenant-b", userId="u"), 404, "Room not found", "room_not_found"),
        ("/whip/other", mint("publish", "x", userId="u"), 403, "Forbidden", "tenant_mismatch"),
        ("/whip/r1", mint("publish", "r2", userId="u"), 403, "Forbidden", "room_id_mismatch"),
        ("/whip/r1", mint("publish", "r1"), 403, "Forbidden", "missing_user_id"),
        ("/whep/r1", None, 401, "Unauthorized", "invalid_token"),
        ("/whep/r1", tokens.service_token(), 401, "Unauthorized", "wrong_token_type"),
        ("/whep/nope", mint("playback", "nope", deviceId="d"), 404, "Room not found", "room_not_found"),
        ("/whep/other", mint("playback", "other", deviceId="d"), 403, "Forbidden", "tenant_mismatch"),
        ("/whep/r1", mint("playback", "r2", deviceId="d"), 403, "Forbidden", "room_id_mismatch"),
        ("/whep/r1", mint("playback", "r1"), 403, "Forbidden", "missing_device_or_group_id"),
    ]
    before = {p: attempts(svc, p, "failure") for p in ("whip", "whep")}
    for path, token, status, body, reason in cases:
        headers = {} if token is None else {"Authorization": "Bearer " + token}
        r = requests.post(svc.url + path, data=sdp, headers=headers)
        assert (r.status_code, r.text) == (status, body + "\n"), path
        assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
        event = "stream.publish.failed" if path.startswith("/whip") else "stream.subscribe.failed"
        svc.wait_for_log(event, pred=lambda l: l.get("meta", {}).get("reason") == reason, timeout=5)
    assert attempts(svc, "whip", "failure") == before["whip"] + 6
    assert attempts(svc, "whep", "failure") == before["whep"] + 6

    # OPTIONS: empty 200, nothing counted.
    r = requests.options(svc.url + "/whip/nope")
    assert (r.status_code, r.content) == (200, b"")
    assert attempts(svc, "whip", "failure") == before["whip"] + 6

    # An offer the exchange refuses still counts as a success; an oversized one is refused first.
    ok = attempts(svc, "whip", "success")
    r = post_offer(svc, "/whip/r1", mint("publish", "r1", userId="u"), "not sdp")
    assert (r.status_code, r.text) == (400, "Failed to set remote description\n")
    assert attempts(svc, "whip", "success") == ok + 1
    r = post_offer(svc, "/whip/r1", mint("publish", "r1", userId="u"), "v" * (256 * 1024 + 1))
    assert (r.status_code, r.text) == (413, "Request body too large\n")
    assert attempts(svc, "whip", "failure") == before["whip"] + 7


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


def test_viewers_wait_without_threads_and_time_out(service):
    svc = service()
    create_room(svc, "empty")
    token = mint("playback", "empty", groupId="g")
    request = ("POST /whep/empty HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
               "Content-Length: 5\r\nConnection: close\r\n\r\nv=0\r\n" % token).encode()
    idle_threads = thread_count(svc.proc.pid)
    socks = []
    started = time.monotonic()
    try:
        for _ in range(500):
            s = socket.create_connection(("127.0.0.1", 9080))
            s.sendall(request)
            socks.append(s)
        time.sleep(2)
        assert thread_count(svc.proc.pid) <= idle_threads + 2
        answers = []
        for s in socks:
            s.settimeout(max(1.0, 25 - (time.monotonic() - started)))
            data = b""
            while b"\r\n\r\n" not in data or not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            answers.append(data)
    finally:
        for s in socks:
            s.close()
    elapsed = time.monotonic() - started
    assert 15 <= elapsed < 30
    assert all(a.startswith(b"HTTP/1.1 504") for a in answers), answers[0]
    assert all(a.endswith(b"Stream not ready: timed out waiting for publisher\n") for a in answers)
    assert len(svc.events("stream.subscribe.failed")) == 500
