"""This stack offering, aiortc and headless Chromium answering: their answers apply, the
connection comes up, and media flows both ways."""
import asyncio
import os
import pathlib
import queue
import subprocess
import threading
import time

import pytest

from harness_client import Harness
from test_chromium import browser, loopback_only  # noqa: F401 (the fixture)


class OfferHarness(Harness):
    """The offering harness: its offer comes first; the answer goes to its stdin."""

    def __init__(self, binary, seconds=20):
        self.proc = subprocess.Popen([binary, "--seconds", str(seconds)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.events = []
        threading.Thread(target=self._read, daemon=True).start()

    def read_offer(self):
        return self.answer()  # the same framing: description lines, then "."

    def send_answer(self, sdp):
        self.offer(sdp)

    def packets(self, kind, at_least):
        return self.wait_for(lambda l: l.startswith("packets " + kind) and int(l.split()[2]) >= at_least)


@pytest.fixture
def offer_harness():
    root = pathlib.Path(__file__).resolve().parents[2]
    path = os.environ.get("OSTREL_INTEROP_OFFER_HARNESS")
    answering = os.environ.get("OSTREL_INTEROP_HARNESS")
    if not path and answering:
        path = str(pathlib.Path(answering).with_name("interop_offer_harness"))
    # Without a choice, the most recently built one.
    candidates = [pathlib.Path(path)] if path else sorted(
        root.glob("build/*/tests/interop/interop_offer_harness"), key=lambda p: p.stat().st_mtime, reverse=True)
    found = [c for c in candidates if c.exists()]
    if not found:
        pytest.skip("interop_offer_harness is not built (set OSTREL_INTEROP_OFFER_HARNESS)")
    h = OfferHarness(str(found[0]))
    try:
        yield h
    finally:
        h.stop()


def check_offer(offer):
    assert "a=group:BUNDLE 0 1 2" in offer
    assert offer.count("a=setup:actpass") == 3
    assert "a=end-of-candidates" in offer


def test_aiortc_answers_our_offer(offer_harness):
    from aiortc import RTCPeerConnection, RTCSessionDescription
    from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack

    async def run():
        loop = asyncio.get_running_loop()
        offer = await loop.run_in_executor(None, offer_harness.read_offer)
        check_offer(offer)
        pc = RTCPeerConnection()
        try:
            await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
            # Our receive-only m-lines take these; the third m-line is ours to send on.
            pc.addTrack(VideoStreamTrack())
            pc.addTrack(AudioStreamTrack())
            await pc.setLocalDescription(await pc.createAnswer())
            answer = pc.localDescription.sdp
            assert "a=setup:active" in answer  # we are the DTLS server
            offer_harness.send_answer(answer)
            wait = lambda p: loop.run_in_executor(None, offer_harness.wait_for, p)
            await wait(lambda l: l == "state connected")
            assert await wait(lambda l: l.startswith("profile ")) == "profile SRTP_AES128_CM_SHA1_80"
            # aiortc sends the first codec of our list.
            assert await wait(lambda l: l.startswith("track video")) == "track video video/H264"
            assert await wait(lambda l: l.startswith("track audio")) == "track audio audio/opus"
            await loop.run_in_executor(None, offer_harness.packets, "video", 20)
            await loop.run_in_executor(None, offer_harness.packets, "audio", 20)
            # Our VP8 track reaches aiortc on the third m-line.
            received = 0
            for _ in range(50):
                stats = await pc.getStats()
                received = sum(s.packetsReceived for s in stats.values()
                               if s.type == "inbound-rtp" and s.kind == "video")
                if received >= 20:
                    break
                await asyncio.sleep(0.2)
            assert received >= 20
        finally:
            await pc.close()
        assert not any(l.startswith("error ") for l in offer_harness.events)

    asyncio.run(run())


ANSWER_SCRIPT = """
const [offer, done] = [arguments[0], arguments[arguments.length - 1]];
(async () => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  await pc.setRemoteDescription({type: 'offer', sdp: offer});
  const media = await navigator.mediaDevices.getUserMedia({video: true, audio: true});
  for (const t of media.getTracks()) pc.addTrack(t, media);
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
  });
  done(pc.localDescription.sdp);
})().catch((e) => done('ERROR ' + e));
"""

INBOUND_SCRIPT = """
const done = arguments[arguments.length - 1];
window.pc.getStats().then((report) => {
  let packets = 0;
  report.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'video') packets += s.packetsReceived; });
  done({state: window.pc.connectionState, packets});
});
"""


def test_chromium_answers_our_offer(offer_harness, browser, tmp_path):  # noqa: F811
    # mediaDevices exists only in a secure context; a local file is one.
    page = tmp_path / "index.html"
    page.write_text("<!doctype html><title>interop</title>")
    browser.get(page.as_uri())
    offer = offer_harness.read_offer()
    check_offer(offer)
    answer = browser.execute_async_script(ANSWER_SCRIPT, offer)
    assert not answer.startswith("ERROR"), answer
    offer_harness.send_answer(loopback_only(answer))
    offer_harness.wait_for(lambda l: l == "state connected", 20)
    # Chromium offers nothing here: it takes our AEAD-GCM preference as the DTLS client.
    assert offer_harness.wait_for(lambda l: l.startswith("profile ")) == "profile SRTP_AEAD_AES_128_GCM"
    assert offer_harness.wait_for(lambda l: l.startswith("track video")).startswith("track video video/")
    offer_harness.packets("video", 20)
    offer_harness.packets("audio", 20)
    stats = {}
    for _ in range(50):
        stats = browser.execute_async_script(INBOUND_SCRIPT)
        if stats["packets"] >= 20:
            break
        time.sleep(0.2)
    assert stats["state"] == "connected" and stats["packets"] >= 20, stats
    assert not any(l.startswith("error ") for l in offer_harness.events)
