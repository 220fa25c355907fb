"""Headless Chromium against this stack: connect, AEAD-GCM SRTP, media both ways."""
import pathlib
import re
import tempfile
import time

import pytest

import browser as chromium
from harness_client import Harness

pytest.importorskip("selenium.webdriver")


PAGE_SCRIPT = """
const done = arguments[arguments.length - 1];
(async () => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  window.remote = [];
  pc.ontrack = (e) => window.remote.push(e.track);
  const media = await navigator.mediaDevices.getUserMedia({video: true, audio: true});
  for (const t of media.getTracks()) pc.addTransceiver(t, {direction: 'sendrecv'});
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
  });
  done(pc.localDescription.sdp);
})().catch((e) => done('ERROR ' + e));
"""

STATS_SCRIPT = """
const done = arguments[arguments.length - 1];
window.pc.getStats().then((report) => {
  const out = {state: window.pc.connectionState, inbound: {}, outbound: {}, cipher: ''};
  report.forEach((s) => {
    if (s.type === 'inbound-rtp') out.inbound[s.kind] = {packets: s.packetsReceived, frames: s.framesDecoded || 0};
    if (s.type === 'outbound-rtp') out.outbound[s.kind] = {packets: s.packetsSent};
    if (s.type === 'transport') out.cipher = s.srtpCipher || '';
  });
  done(out);
});
"""


def loopback_only(sdp):
    """The offer without candidates off loopback: the test talks to nothing else."""
    lines = sdp.split("\r\n")
    keep = [l for l in lines if not l.startswith("a=candidate:") or re.search(r" 127\.0\.0\.1 \d+ typ ", l)]
    return "\r\n".join(keep)


@pytest.fixture
def browser():
    if not chromium.available():
        pytest.skip("chromium and chromedriver are not installed")
    started = []
    try:
        yield chromium.launch_chromium(started, script_timeout=30)
    finally:
        chromium.quit_all(started)


def test_chromium_sends_and_receives_echo(harness, browser):
    # mediaDevices exists only in a secure context; a local file is one.
    page = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-page-")) / "index.html"
    page.write_text("<!doctype html><title>interop</title>")
    browser.get(page.as_uri())
    offer = browser.execute_async_script(PAGE_SCRIPT)
    assert not offer.startswith("ERROR"), offer
    offer = loopback_only(offer)
    assert " 127.0.0.1 " in offer, "Chromium gathered no loopback candidate"
    h = Harness(harness, offer)
    try:
        answer = h.answer()
        browser.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.pc.setRemoteDescription({type: 'answer', sdp: arguments[0]}).then(() => done(''),"
            " (e) => done('ERROR ' + e));", answer)
        assert h.wait_for(lambda l: l.startswith("0 state ") and l != "0 state connecting", 20) == "0 state connected", h.events
        # As DTLS server the stack picks the profile; Chromium takes GCM when it is the client.
        assert h.wait_for(lambda l: l.startswith("0 profile ")) == "0 profile SRTP_AEAD_AES_128_GCM"
        h.wait_for(lambda l: l.startswith("0 track video"))
        h.wait_for(lambda l: l.startswith("0 track audio"))
        h.wait_for(lambda l: l.startswith("packets video") and int(l.split()[2]) > 50, 20)

        stats = None
        for _ in range(40):
            stats = browser.execute_async_script(STATS_SCRIPT)
            inbound = stats["inbound"]
            if inbound.get("video", {}).get("frames", 0) > 10 and inbound.get("audio", {}).get("packets", 0) > 20:
                break
            time.sleep(0.25)
        assert stats["state"] == "connected", stats
        assert stats["cipher"] == "SRTP_AEAD_AES_128_GCM", stats
        # The echo decodes in the browser: packets crossed both ways intact.
        assert stats["inbound"]["video"]["frames"] > 10, stats
        assert stats["inbound"]["audio"]["packets"] > 20, stats
    finally:
        h.stop()
    drops = [l for l in h.events if l.startswith("0 drops ")]
    assert drops and "srtp_auth 0" in drops[0], h.events[-5:]
