"""aiortc peers for the WHIP and WHEP tests: tokens, rooms, offers posted to the service and the
connection that follows."""
import asyncio
import time

import aioice.ice
import requests
from aiortc import RTCPeerConnection, RTCRtpSender, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack

import tokens

# The test's network namespace has only loopback, which aioice leaves out of its host
# candidates; without one aiortc never starts its connectivity checks.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []


def mint(kind, room, tenant="tenant-a", **extra):
    claims = {"type": kind, "tenantId": tenant, "roomId": room, "exp": int(time.time()) + 600}
    claims.update(extra)
    return tokens.mint(claims)


def create_room(svc, room_id, tenant="tenant-a"):
    r = requests.post(svc.url + "/api/v1/stream/start", json={"roomId": room_id},
                      headers=tokens.bearer(tokens.service_token(tenant)))
    assert r.status_code == 200, r.text


def post_offer(svc, path, token, sdp):
    return requests.post(svc.url + path, data=sdp, headers={"Authorization": "Bearer " + token,
                                                            "Content-Type": "application/sdp"}, timeout=40)


def codecs_named(kind, mime):
    """aiortc's codecs of one MIME type (with their retransmission entry), for setCodecPreferences."""
    caps = RTCRtpSender.getCapabilities(kind).codecs
    chosen = [c for c in caps if c.mimeType.lower() == mime.lower()]
    assert chosen, (mime, [c.mimeType for c in caps])
    return chosen + [c for c in caps if c.mimeType.lower() == kind + "/rtx"]


async def connect(svc, path, token, send=False, video=None, audio=None, video_codec=None):
    """An aiortc peer that publishes (send) or plays; returns (pc, answer response, tracks).

    A publisher sends `video` and `audio` (aiortc's green frames and silence when not given);
    `video_codec` ("video/VP8", "video/H264") restricts what the video transceiver offers."""
    pc = RTCPeerConnection()
    tracks = {}
    pc.on("track", lambda t: tracks.setdefault(t.kind, t))
    if send:
        pc.addTrack(video or VideoStreamTrack())
        pc.addTrack(audio or AudioStreamTrack())
    else:
        pc.addTransceiver("video", direction="recvonly")
        pc.addTransceiver("audio", direction="recvonly")
    if video_codec:
        video_tr = next(t for t in pc.getTransceivers() if t.kind == "video")
        video_tr.setCodecPreferences(codecs_named("video", video_codec))
    await pc.setLocalDescription(await pc.createOffer())
    r = await asyncio.get_running_loop().run_in_executor(None, post_offer, svc, path, token,
                                                         pc.localDescription.sdp)
    if r.status_code == 201:
        await pc.setRemoteDescription(RTCSessionDescription(sdp=r.text, type="answer"))
    return pc, r, tracks


async def wait_state(pc, state, timeout=15):
    deadline = time.monotonic() + timeout
    while pc.connectionState != state and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    assert pc.connectionState == state


async def wait_log(svc, event, timeout=10, pred=None):
    """The service's log line, waited for off the event loop so that the peers keep running."""
    return await asyncio.get_running_loop().run_in_executor(
        None, lambda: svc.wait_for_log(event, timeout=timeout, pred=pred))
