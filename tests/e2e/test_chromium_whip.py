"""Headless Chromium on the service's own page: it publishes its fake camera and microphone
through WHIP, and a second page watches the room through WHEP and decodes the video."""
import pathlib
import time

import pytest
import requests

import browser
import tokens

pytest.importorskip("selenium.webdriver")

WEB = pathlib.Path(__file__).resolve().parents[2] / "web"

# The page keeps its connection in a script-level `let`, which is reachable by name from
# injected scripts although it is no property of window.
STATE_SCRIPT = """
const done = arguments[arguments.length - 1];
const out = {state: (typeof pc !== 'undefined' && pc) ? pc.connectionState : 'none',
             status: document.getElementById('status').textContent,
             error: document.getElementById('error').textContent, frames: 0, sent: 0};
if (out.state === 'none') { done(out); } else {
  pc.getStats().then((report) => {
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') out.frames = s.framesDecoded || 0;
      if (s.type === 'outbound-rtp' && s.kind === 'video') out.sent = s.packetsSent || 0;
    });
    done(out);
  }, () => done(out));
}
"""


def mint(kind, room, tenant="tenant-a", **extra):
    claims = {"type": kind, "tenantId": tenant, "roomId": room, "exp": int(time.time()) + 600}
    claims.update(extra)
    return tokens.mint(claims)


@pytest.fixture
def chromium():
    """A factory of headless browsers, each on a fresh profile; all quit at teardown."""
    if not browser.available():
        pytest.skip("chromium and chromedriver are not installed")

    started = []
    yield lambda: browser.launch_chromium(started)
    browser.quit_all(started)


def wait_page(driver, pred, timeout):
    """Polls the page's connection until pred holds; returns the last state seen."""
    deadline = time.time() + timeout
    state = None
    while time.time() < deadline:
        state = driver.execute_async_script(STATE_SCRIPT)
        if state["error"] or state["state"] in ("failed", "closed") or pred(state):
            return state
        time.sleep(0.25)
    return state


def test_chromium_publishes_through_whip_and_another_page_watches(service, chromium):
    svc = service(cwd=str(WEB))
    r = requests.post(svc.url + "/api/v1/stream/start", json={"roomId": "cam"},
                      headers=tokens.bearer(tokens.service_token()), timeout=5)
    assert r.status_code == 200, r.text

    publisher = chromium()
    publisher.get(svc.url + "/?room=cam&mode=publish&publish=" + mint("publish", "cam", userId="alice"))
    publisher.find_element("id", "publish").click()
    state = wait_page(publisher, lambda s: s["state"] == "connected" and s["sent"] > 0, 20)
    # The page throws on any answer but 201, so a connection here means the POST was accepted.
    assert state["state"] == "connected" and not state["error"], state
    assert state["sent"] > 0, state

    connected = svc.wait_for_log("peer.connected", timeout=10, pred=lambda l: l.get("meta", {}).get("role") == "publisher")
    assert connected["meta"]["roomId"] == "cam"
    svc.wait_for_log("stream.publish.ready", timeout=10, pred=lambda l: l.get("meta", {}).get("roomId") == "cam")

    viewer = chromium()
    viewer.get(svc.url + "/?room=cam&mode=watch&play=" + mint("playback", "cam", deviceId="tv-1"))
    first = wait_page(viewer, lambda s: s["frames"] > 0, 20)
    assert first["state"] == "connected" and not first["error"], first
    assert first["frames"] > 0, first
    later = wait_page(viewer, lambda s: s["frames"] > first["frames"] + 10, 10)
    # The relay keeps feeding the decoder, not just a first key frame.
    assert later["frames"] > first["frames"] + 10, (first, later)
    assert "frames decoded" in later["status"], later
