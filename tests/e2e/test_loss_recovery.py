"""Loss on the media path, with real clients: a headless Chromium publishes through WHIP while
nftables drops 5 % of its video packets to the service, and a Chromium viewer and an aiortc
viewer watch through WHEP with 5 % of the service's video packets to each of them dropped. NACK and PLI must
keep their video going; Chromium's own statistics show the NACKs, the retransmissions and the
bandwidth estimate that the service's transport-wide feedback drives. Every answer the
service wrote on the way lists its RTCP feedback once per payload type.

The loss rules match the UDP port of each client's selected candidate pair, read once the
client is connected, so HTTP, the other clients and the service's STUN/TURN are untouched.
"""
import asyncio
import collections
import json
import pathlib
import re
import shutil
import subprocess
import time

import pytest
from aiortc.mediastreams import MediaStreamError

import browser
from conftest import BINARY, Service, port_open
from test_whip_whep import connect, create_room, mint, wait_state

pytest.importorskip("selenium.webdriver")

NFT = shutil.which("nft") or "/usr/sbin/nft"
WEB = pathlib.Path(__file__).resolve().parents[2] / "web"  # the served page

LOSS_PERCENT = 5
VIDEO_MIN_UDP_LENGTH = 400
WINDOW_S = 15.0
MAX_GAP_S = 2.0
ESTIMATE_AFTER_S = 3.0  # after the publisher connected
TABLE = "ostrel_loss"

# Everything the checks read from one page, in one round trip.
STATS_SCRIPT = """
const done = arguments[arguments.length - 1];
const out = {state: (typeof pc !== 'undefined' && pc) ? pc.connectionState : 'none',
             error: document.getElementById('error').textContent,
             offer: '', answer: '', inbound: null, outbound: null, pair: null, local: null, remoteInbound: null};
if (out.state === 'none') { done(out); } else {
  out.offer = pc.localDescription ? pc.localDescription.sdp : '';
  out.answer = pc.remoteDescription ? pc.remoteDescription.sdp : '';
  pc.getStats().then((report) => {
    let pairId = null;
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.inbound = s;
      if (s.type === 'outbound-rtp' && s.kind === 'video') out.outbound = s;
      if (s.type === 'remote-inbound-rtp' && s.kind === 'video') out.remoteInbound = s;
      if (s.type === 'transport' && s.selectedCandidatePairId) pairId = s.selectedCandidatePairId;
    });
    if (pairId) {
      out.pair = report.get(pairId);
      if (out.pair) out.local = report.get(out.pair.localCandidateId);
    }
    done(JSON.parse(JSON.stringify(out)));
  }, () => done(out));
}
"""


def nft(*args):
    return subprocess.run([NFT, *args], capture_output=True, text=True, check=True).stdout


class Loss:
    """A table of random drops in the input hook: silent to the sender, as loss on a wire is."""

    def __init__(self):
        nft("add", "table", "inet", TABLE)
        nft("add", "chain", "inet", TABLE, "in", "{ type filter hook input priority 0; }")

    def drop(self, match, percent, name):
        nft("add", "rule", "inet", TABLE, "in", *match.split(), "numgen", "random", "mod", "100", "lt",
            str(percent), "counter", "drop", "comment", '"%s"' % name)

    def dropped(self):
        """Packets dropped so far, by rule name."""
        out = {}
        for item in json.loads(nft("-j", "list", "table", "inet", TABLE))["nftables"]:
            rule = item.get("rule")
            if not rule:
                continue
            counter = next((e["counter"] for e in rule["expr"] if "counter" in e), {"packets": 0})
            out[rule.get("comment", "")] = counter["packets"]
        return out

    def close(self):
        subprocess.run([NFT, "delete", "table", "inet", TABLE], capture_output=True)


def can_use_nft():
    try:
        nft("list", "tables")
        return True
    except (OSError, subprocess.CalledProcessError):
        return False


def page_stats(driver):
    return driver.execute_async_script(STATS_SCRIPT)


def wait_page(driver, pred, timeout):
    deadline = time.time() + timeout
    stats = page_stats(driver)
    while time.time() < deadline and not stats["error"] and stats["state"] not in ("failed", "closed"):
        if pred(stats):
            break
        time.sleep(0.25)
        stats = page_stats(driver)
    return stats


def aiortc_port(pc):
    """The local UDP port of an aiortc connection's nominated pair (one BUNDLE transport)."""
    ice = pc.getTransceivers()[0].receiver.transport.transport
    return ice._connection._nominated[1].local_candidate.port


async def keep_asking(pc, until):
    """aiortc 1.4 asks again for a lost packet only when a later packet shows a new gap, so a
    retransmission that is itself lost can hold its jitter buffer for a second or two at 5 %
    loss (bench/fanout_loss shows it). Browsers ask again every round trip; this viewer asks
    again every 100 ms, so that a gap measures the relay rather than the client's retries."""
    receiver = next(r for r in pc.getReceivers() if r.track.kind == "video")
    while time.monotonic() < until():
        await asyncio.sleep(0.1)
        missing = receiver._RTCRtpReceiver__nack_generator.missing
        sources = receiver.getSynchronizationSources()
        if missing and sources:
            await receiver._send_rtcp_nack(sources[0].source, sorted(missing))


def longest_gap(times, start, end):
    """The longest stretch of [start, end] without an event in `times`."""
    points = [start] + [t for t in times if start <= t <= end] + [end]
    return max(b - a for a, b in zip(points, points[1:]))


def feedback_by_pt(sdp):
    """{payload type: [feedback, ...]} as listed, lower-cased and space-normalised."""
    out = collections.defaultdict(list)
    for pt, fb in re.findall(r"^a=rtcp-fb:(\S+) (.+?)\s*$", sdp, re.M):
        out[pt].append(" ".join(fb.lower().split()))
    return out


def codec_by_pt(sdp):
    return {pt: name.lower() for pt, name in re.findall(r"^a=rtpmap:(\d+) ([^/\s]+)/", sdp, re.M)}


VIDEO_FEEDBACK = {"goog-remb", "ccm fir", "nack", "nack pli", "transport-cc"}
AUDIO_FEEDBACK = {"transport-cc"}


def check_answer_feedback(label, offer, answer):
    """Each answered codec lists each feedback entry once: what the table gives, as far as
    the offer has it for that payload type (the answer keeps the offer's numbers)."""
    offered = feedback_by_pt(offer)
    answered = feedback_by_pt(answer)
    codecs = codec_by_pt(answer)
    media = [c for c in codecs.values() if c in ("vp8", "h264", "opus")]
    assert media, (label, answer)
    for pt, name in codecs.items():
        listed = answered.get(pt, [])
        assert len(listed) == len(set(listed)), (label, pt, name, listed)
        table = AUDIO_FEEDBACK if name == "opus" else VIDEO_FEEDBACK
        want = table & set(offered.get(pt, [])) | (table & set(offered.get("*", [])))
        assert set(listed) == want, (label, pt, name, listed, offered.get(pt))
    assert "*" not in answered, (label, answer)
    # Every client here offers NACK and PLI on video, so the chain has them to work with.
    video = [pt for pt, name in codecs.items() if name in ("vp8", "h264")]
    assert video and all({"nack", "nack pli"} <= set(answered[pt]) for pt in video), (label, answer)


@pytest.fixture(scope="module")
def run():
    """The whole scenario once: publish, watch, put loss on the paths, watch for a window."""
    if not BINARY.exists():
        pytest.fail(f"service binary not built: {BINARY}")
    if not browser.available():
        pytest.skip("chromium and chromedriver are not installed")
    if not can_use_nft():
        pytest.skip("nftables is not usable here (needs CAP_NET_ADMIN in the test's namespace)")
    if port_open(9080):
        pytest.fail("port 9080 is taken: run the black-box tests in their own network namespace")
    svc = Service(cwd=str(WEB))
    browsers = []
    loss = None
    result = {"answers": []}
    try:
        loss = Loss()
        result.update(asyncio.run(scenario(svc, browsers, loss, result)))
        result["dropped"] = loss.dropped()
        yield result
    finally:
        if loss is not None:
            loss.close()
        browser.quit_all(browsers)
        svc.kill()


async def in_thread(f, *args):
    return await asyncio.get_running_loop().run_in_executor(None, f, *args)


async def aiortc_video_stats(pc):
    for s in (await pc.getStats()).values():
        if s.type == "inbound-rtp" and s.kind == "video":
            return {"packetsLost": s.packetsLost, "packetsReceived": s.packetsReceived}
    return {}


async def scenario(svc, browsers, loss, result):
    create_room(svc, "lossy")
    publisher, viewer = await asyncio.gather(in_thread(browser.launch_chromium, browsers),
                                             in_thread(browser.launch_chromium, browsers))
    publisher.get(svc.url + "/?room=lossy&mode=publish&publish=" + mint("publish", "lossy", userId="alice"))
    publisher.find_element("id", "publish").click()
    pub = await in_thread(wait_page, publisher,
                          lambda s: s["state"] == "connected" and (s["outbound"] or {}).get("packetsSent", 0) > 0, 20)
    assert pub["state"] == "connected" and not pub["error"], pub
    connected_at = time.monotonic()
    await in_thread(lambda: svc.wait_for_log("stream.publish.ready", timeout=10))
    await asyncio.sleep(max(0.0, connected_at + ESTIMATE_AFTER_S - time.monotonic()))
    result["early_estimate"] = ((await in_thread(page_stats, publisher))["pair"] or {}).get("availableOutgoingBitrate", 0)

    viewer.get(svc.url + "/?room=lossy&mode=watch&play=" + mint("playback", "lossy", deviceId="tv-1"))
    pc, r, tracks = await connect(svc, "/whep/lossy", mint("playback", "lossy", deviceId="py-1"))
    assert r.status_code == 201, r.text
    result["answers"].append(("aiortc WHEP", pc.localDescription.sdp, r.text))
    try:
        await wait_state(pc, "connected")
        seen = await in_thread(wait_page, viewer, lambda s: (s["inbound"] or {}).get("framesDecoded", 0) > 0, 20)
        assert seen["state"] == "connected" and not seen["error"], seen
        first = await asyncio.wait_for(tracks["video"].recv(), 10)
        assert first.width > 0
        # Drained from now on, so that no backlog of frames counts as arriving in the window.
        aiortc_frames = []
        stop_at = [time.monotonic() + 60]

        async def consume():
            while time.monotonic() < stop_at[0]:
                try:
                    await asyncio.wait_for(tracks["video"].recv(), stop_at[0] - time.monotonic() + 0.1)
                except (asyncio.TimeoutError, MediaStreamError):
                    return
                aiortc_frames.append(time.monotonic())

        consumer = asyncio.ensure_future(consume())
        asker = asyncio.ensure_future(keep_asking(pc, lambda: stop_at[0]))
        pub = await in_thread(page_stats, publisher)
        result["answers"] += [("Chromium WHIP", pub["offer"], pub["answer"]),
                              ("Chromium WHEP", seen["offer"], seen["answer"])]

        # Only packets longer than any audio or RTCP packet here: the drops are all video
        # RTP, so they can be set against the losses each receiver reports.
        video = "udp length > %d" % VIDEO_MIN_UDP_LENGTH
        loss.drop("udp sport %d %s" % (pub["local"]["port"], video), LOSS_PERCENT, "publisher")
        loss.drop("udp dport %d %s" % (seen["local"]["port"], video), LOSS_PERCENT, "chromium-viewer")
        loss.drop("udp dport %d %s" % (aiortc_port(pc), video), LOSS_PERCENT, "aiortc-viewer")

        before = {"viewer": await in_thread(page_stats, viewer), "publisher": await in_thread(page_stats, publisher),
                  "aiortc": await aiortc_video_stats(pc)}
        start = time.monotonic()
        end = start + WINDOW_S

        def poll_viewer():
            samples = []
            while time.monotonic() < end:
                s = page_stats(viewer)
                samples.append((time.monotonic(), (s["inbound"] or {}).get("framesDecoded", 0)))
                time.sleep(0.1)
            return samples

        stop_at[0] = end
        samples = await in_thread(poll_viewer)
        await consumer
        await asker
        aiortc_frames = [t for t in aiortc_frames if start <= t <= end]
        # A sample marks decoded frames when the count moved since the one before.
        chromium_frames = [t for (t, n), (_, prev) in zip(samples[1:], samples) if n > prev]
        after = {"viewer": await in_thread(page_stats, viewer), "publisher": await in_thread(page_stats, publisher),
                 "aiortc": await aiortc_video_stats(pc)}

        # An aiortc publisher in a room of its own, for the answer to an aiortc WHIP offer.
        create_room(svc, "plain")
        apub, ar, _ = await connect(svc, "/whip/plain", mint("publish", "plain", userId="bob"), send=True)
        try:
            assert ar.status_code == 201, ar.text
            result["answers"].append(("aiortc WHIP", apub.localDescription.sdp, ar.text))
            await wait_state(apub, "connected")
        finally:
            await apub.close()
        return {"start": start, "end": end, "aiortc_frames": aiortc_frames, "chromium_frames": chromium_frames,
                "before": before, "after": after}
    finally:
        await pc.close()


def delta(run, who, kind, field):
    return (run["after"][who][kind] or {}).get(field, 0) - (run["before"][who][kind] or {}).get(field, 0)


def test_viewers_keep_decoding_under_loss(run):
    dropped = run["dropped"]
    assert all(dropped[k] > 0 for k in ("publisher", "chromium-viewer", "aiortc-viewer")), dropped
    sent = delta(run, "publisher", "outbound", "framesEncoded")
    decoded = {"chromium": delta(run, "viewer", "inbound", "framesDecoded"), "aiortc": len(run["aiortc_frames"])}
    gaps = {"chromium": longest_gap(run["chromium_frames"], run["start"], run["end"]),
            "aiortc": longest_gap(run["aiortc_frames"], run["start"], run["end"])}
    print("dropped", dropped, "frames sent", sent, "decoded", decoded, "longest gaps", gaps)
    for name in decoded:
        assert gaps[name] < MAX_GAP_S, (name, gaps, decoded, sent)
        # Frames counted on both sides of the same window, give or take a poll.
        assert decoded[name] >= 0.8 * sent, (name, decoded, sent)


def test_lost_packets_to_viewers_are_asked_for_and_resent(run):
    dropped = run["dropped"]
    nacks = delta(run, "viewer", "inbound", "nackCount")
    lost = {"chromium": delta(run, "viewer", "inbound", "packetsLost"),
            "aiortc": run["after"]["aiortc"]["packetsLost"] - run["before"]["aiortc"]["packetsLost"]}
    print("viewer NACKs", nacks, "net lost", lost, "PLIs", run["after"]["viewer"]["inbound"].get("pliCount"))
    assert nacks > 0
    # Without retransmission every drop would stay lost; with it, nearly none does.
    assert lost["chromium"] <= dropped["chromium-viewer"] // 4, (lost, dropped)
    assert lost["aiortc"] <= dropped["aiortc-viewer"] // 4, (lost, dropped)
    assert "pliCount" in run["after"]["viewer"]["inbound"]


def test_publisher_resends_and_learns_its_bandwidth(run):
    nacks = delta(run, "publisher", "outbound", "nackCount")
    resent = delta(run, "publisher", "outbound", "retransmittedPacketsSent")
    plis = delta(run, "publisher", "outbound", "pliCount")
    report = run["after"]["publisher"]["remoteInbound"]
    estimate = run["after"]["publisher"]["pair"].get("availableOutgoingBitrate", 0)
    print("publisher NACKs", nacks, "resent", resent, "PLIs", plis, "estimates", run["early_estimate"], estimate,
          "service's report", report)
    # The service's NACK generator asks for what it missed, and the publisher answers.
    assert nacks > 0 and resent > 0
    # No viewer joins during the window, so the key-frame requests are the periodic ones:
    # one every 3 s, neither missing nor repeated per tick.
    assert WINDOW_S / 3 - 1 <= plis <= WINDOW_S / 3 + 2, plis
    # The service's receiver reports: round trip measured, and the drops that the
    # retransmissions filled are not counted as lost.
    assert report["roundTripTimeMeasurements"] > 0
    assert report["packetsLost"] <= run["dropped"]["publisher"] // 4, (report, run["dropped"])
    # Chromium's estimate starts at 300 kbps. Without transport-wide feedback it grows some
    # 8 % a second on receiver reports alone (about 350 kbps by the early sample); the
    # feedback answers its probes and lifts it past 1 Mbps within a second or two.
    assert run["early_estimate"] > 2 * 350_000, run["early_estimate"]
    assert estimate > 0


def test_every_answer_lists_its_feedback_once(run):
    labels = [label for label, _, _ in run["answers"]]
    assert sorted(labels) == ["Chromium WHEP", "Chromium WHIP", "aiortc WHEP", "aiortc WHIP"], labels
    for label, offer, answer in run["answers"]:
        check_answer_feedback(label, offer, answer)
