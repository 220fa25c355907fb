"""One aiortc publisher, two aiortc viewers: what the publisher sends reaches both viewers
through one local track per kind, across the stack's media workers."""
import asyncio

from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack, VideoStreamTrack

from harness_client import Harness


async def _negotiate(h, pc, first):
    loop = asyncio.get_running_loop()
    await pc.setLocalDescription(await pc.createOffer())
    if not first:
        h.offer(pc.localDescription.sdp)
    answer = await loop.run_in_executor(None, h.answer)
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))


def test_publisher_reaches_two_viewers(harness):
    async def run():
        loop = asyncio.get_running_loop()
        publisher = RTCPeerConnection()
        publisher.addTransceiver(VideoStreamTrack(), direction="sendonly")
        publisher.addTransceiver(AudioStreamTrack(), direction="sendonly")
        await publisher.setLocalDescription(await publisher.createOffer())
        h = Harness(harness, publisher.localDescription.sdp)
        viewers, received = [], []
        try:
            answer = await loop.run_in_executor(None, h.answer)
            await publisher.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
            await loop.run_in_executor(None, h.wait_for, lambda l: l.startswith("0 track video"))
            for _ in range(2):
                v = RTCPeerConnection()
                tracks = {}
                v.on("track", lambda t, tracks=tracks: tracks.setdefault(t.kind, t))
                v.addTransceiver("video", direction="recvonly")
                v.addTransceiver("audio", direction="recvonly")
                await _negotiate(h, v, first=False)
                viewers.append(v)
                received.append(tracks)
            for n in ("1", "2"):
                await loop.run_in_executor(None, h.wait_for, lambda l, n=n: l == n + " state connected")
            for tracks in received:
                # The stream starts mid-way for a viewer: the decoder waits for a key frame,
                # which the publisher's periodic PLI brings within seconds.
                frames = [await asyncio.wait_for(tracks["video"].recv(), 10) for _ in range(5)]
                assert all(f.width == 640 for f in frames)
                audio = [await asyncio.wait_for(tracks["audio"].recv(), 10) for _ in range(10)]
                assert all(f.sample_rate == 48000 for f in audio)
            assert not any(l.startswith("1 track") or l.startswith("2 track") for l in h.events), \
                "viewers send nothing"
        finally:
            for pc in viewers + [publisher]:
                await pc.close()
            await loop.run_in_executor(None, h.stop)
        drops = [l for l in h.events if " drops " in l]
        assert len(drops) == 3 and all("srtp_auth 0" in l and "send_failed 0" in l for l in drops), drops

    asyncio.run(run())
