"""aiortc (an independent WebRTC stack) against this stack: connect, SRTP profile, media both ways."""
import asyncio
import re

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack

from harness_client import Harness


async def _collect(track, count, timeout):
    frames = []
    for _ in range(count):
        frames.append(await asyncio.wait_for(track.recv(), timeout))
    return frames


def test_aiortc_sends_and_receives_echo(harness):
    async def run():
        pc = RTCPeerConnection()
        remote = {}
        pc.on("track", lambda t: remote.setdefault(t.kind, t))
        pc.addTrack(VideoStreamTrack())
        pc.addTrack(AudioStreamTrack())
        await pc.setLocalDescription(await pc.createOffer())
        h = Harness(harness, pc.localDescription.sdp)
        try:
            answer = await asyncio.get_running_loop().run_in_executor(None, h.answer)
            assert "a=end-of-candidates" in answer
            assert "a=setup:passive" in answer
            await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
            for _ in range(100):
                if pc.connectionState == "connected":
                    break
                await asyncio.sleep(0.1)
            assert pc.connectionState == "connected"
            wait = lambda p: asyncio.get_running_loop().run_in_executor(None, h.wait_for, p)
            await wait(lambda l: l == "0 state connected")
            # aiortc offers only AES-CM, so that is what the server must pick.
            assert await wait(lambda l: l.startswith("0 profile ")) == "0 profile SRTP_AES128_CM_SHA1_80"
            assert (await wait(lambda l: l.startswith("0 track video"))).split()[3] == "video/VP8"
            assert (await wait(lambda l: l.startswith("0 track audio"))).split()[3] == "audio/opus"

            # The echo decodes: the packets made it through unprotect, routing, rewrite and
            # protect intact.
            video = await _collect(remote["video"], 10, 10)
            audio = await _collect(remote["audio"], 20, 10)
            assert all(f.width == 640 and f.height == 480 for f in video)
            assert all(f.sample_rate == 48000 for f in audio)
            line = await wait(lambda l: l.startswith("packets video") and int(l.split()[2]) >= 10)
            assert int(line.split()[3]) > 0
            # aiortc's close sends close_notify: the harness's connection closes and ends its
            # incoming tracks with end-of-stream.
            await pc.close()
            await wait(lambda l: l == "0 state closed")
        finally:
            await pc.close()
            await asyncio.get_running_loop().run_in_executor(None, h.stop)
        assert "0 end video end_of_stream" in h.events and "0 end audio end_of_stream" in h.events
        drops = [l for l in h.events if l.startswith("0 drops ")]
        assert drops and "srtp_auth 0" in drops[0], h.events[-5:]

    asyncio.run(run())


def test_fingerprint_mismatch_fails_the_connection(harness):
    async def run():
        pc = RTCPeerConnection()
        pc.addTransceiver(VideoStreamTrack(), direction="sendonly")
        await pc.setLocalDescription(await pc.createOffer())
        # Another certificate's digest: the handshake must not be accepted.
        offer = re.sub(r"(a=fingerprint:sha-256 )([0-9A-F]{2})",
                       lambda m: m.group(1) + ("00" if m.group(2) != "00" else "11"), pc.localDescription.sdp)
        h = Harness(harness, offer)
        loop = asyncio.get_running_loop()
        try:
            answer = await loop.run_in_executor(None, h.answer)
            await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
            line = await loop.run_in_executor(
                None, h.wait_for, lambda l: l in ("0 state connected", "0 state failed"), 20)
            assert line == "0 state failed"
            assert not any(l.startswith("0 track") for l in h.events)
        finally:
            await pc.close()
            await loop.run_in_executor(None, h.stop)

    asyncio.run(run())
