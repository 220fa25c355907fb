"""Video through the relay from outside: an aiortc publisher sends a drawn, numbered picture
(VP8 or H.264) and a tone (Opus); aiortc viewers decode what the service re-sends and check
that each picture is the one the publisher drew for its number. Also: a viewer joining a
running stream gets a picture at once, a publisher that comes after the first one left reaches
new viewers, and stopping the room ends every peer."""
import asyncio
import fractions
import math
import time

import av
import numpy as np
import pytest
import requests
from aiortc.codecs import h264
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack, VideoStreamTrack

import tokens
from peers import connect, create_room, mint, wait_log, wait_state

WIDTH, HEIGHT = 320, 240
TICKS_PER_FRAME = 3000  # aiortc's video clock: 90 kHz at 30 frames per second
BITS = 16  # the frame number, drawn as a strip of black and white blocks
BLOCK = WIDTH // BITS
STRIP = 32  # rows of the number strip
TONE_HZ = 440
CODECS = [pytest.param("video/VP8", id="vp8"), pytest.param("video/H264", id="h264")]


# A coarse random texture that slides 2 pixels per frame: it makes key frames span many RTP
# packets (H.264 fragmentation units, VP8 frames split over packets) and no two
# neighbouring pictures alike.
TEXTURE = np.random.default_rng(7).integers(50, 130, ((HEIGHT - STRIP) // 8, WIDTH // 4), np.uint8).repeat(
    8, axis=0).repeat(8, axis=1)


def planes(n):
    """The Y, U and V planes of picture n: a number strip, a sliding texture with a bar that
    moves 6 pixels per frame, and a colour that turns once every 90 frames."""
    y = np.empty((HEIGHT, WIDTH), np.uint8)
    y[STRIP:] = np.roll(TEXTURE, -2 * n, axis=1)[:, :WIDTH]
    x = (n * 6) % (WIDTH - 48)
    y[STRIP:, x:x + 48] = 200
    for bit in range(BITS):
        y[:STRIP, bit * BLOCK:(bit + 1) * BLOCK] = 235 if (n >> bit) & 1 else 16
    angle = 2 * math.pi * (n % 90) / 90
    u = np.full((HEIGHT // 2, WIDTH // 2), round(128 + 70 * math.sin(angle)), np.uint8)
    v = np.full((HEIGHT // 2, WIDTH // 2), round(128 + 70 * math.cos(angle)), np.uint8)
    u[:STRIP // 2] = v[:STRIP // 2] = 128
    return y, u, v


def read_number(y):
    centres = y[8:STRIP - 8, :].reshape(STRIP - 16, BITS, BLOCK)[:, :, 4:BLOCK - 4].mean(axis=(0, 2))
    return sum(1 << bit for bit in range(BITS) if centres[bit] > 128)


def picture_error(frame):
    """(number read from the picture, mean absolute difference from the picture drawn for it)."""
    flat = frame.to_ndarray(format="yuv420p").ravel()
    y = flat[:WIDTH * HEIGHT].reshape(HEIGHT, WIDTH)
    n = read_number(y)
    got = np.concatenate([y.ravel(), flat[WIDTH * HEIGHT:]]).astype(np.int16)
    want = np.concatenate([p.ravel() for p in planes(n)]).astype(np.int16)
    return n, float(np.abs(got - want).mean())


class NumberedPictures(VideoStreamTrack):
    """30 pictures per second, picture n drawn by planes(n)."""

    def __init__(self):
        super().__init__()
        self.count = 0

    async def recv(self):
        pts, time_base = await self.next_timestamp()
        arr = np.concatenate([p.ravel() for p in planes(self.count)]).reshape(HEIGHT * 3 // 2, WIDTH)
        frame = av.VideoFrame.from_ndarray(arr, format="yuv420p")
        frame.pts, frame.time_base = pts, time_base
        self.count += 1
        return frame


class Tone(MediaStreamTrack):
    """A 440 Hz sine at 48 kHz in 20 ms frames."""

    kind = "audio"

    def __init__(self):
        super().__init__()
        self.sent = 0
        self.start = None

    async def recv(self):
        if self.start is None:
            self.start = time.monotonic()
        else:
            await asyncio.sleep(max(0, self.start + self.sent / 48000 - time.monotonic()))
        t = (np.arange(960) + self.sent) / 48000
        samples = (8000 * np.sin(2 * np.pi * TONE_HZ * t)).astype(np.int16).reshape(1, -1)
        frame = av.AudioFrame.from_ndarray(samples, format="s16", layout="mono")
        frame.sample_rate, frame.pts, frame.time_base = 48000, self.sent, fractions.Fraction(1, 48000)
        self.sent += 960
        return frame


def encode_on_request(self, frame, force_keyframe):
    """aiortc's H.264 encoder puts a key frame every 12 frames and ignores key-frame requests;
    this one makes a key frame only when asked, so that a viewer depends on the relay's request."""
    if self.codec is None or (self.codec.width, self.codec.height) != (frame.width, frame.height):
        ctx = av.CodecContext.create("libx264", "w")
        ctx.width, ctx.height, ctx.pix_fmt = frame.width, frame.height, "yuv420p"
        ctx.bit_rate = 1_000_000
        ctx.framerate, ctx.time_base = fractions.Fraction(30), fractions.Fraction(1, 30)
        ctx.gop_size = 1_000_000
        ctx.options = {"profile": "baseline", "tune": "zerolatency", "forced-idr": "1",
                       "x264-params": "scenecut=0"}
        ctx.open()
        self.codec = ctx
    frame.pict_type = av.video.frame.PictureType.I if force_keyframe else av.video.frame.PictureType.NONE
    data = b"".join(bytes(p) for p in self.codec.encode(frame))
    if data:
        yield from self._split_bitstream(data)


@pytest.fixture
def h264_keyframes_on_request(monkeypatch):
    monkeypatch.setattr(h264.H264Encoder, "_encode_frame", encode_on_request)


async def publish(svc, room, codec):
    pub, r, _ = await connect(svc, "/whip/" + room, mint("publish", room, userId="alice"), send=True,
                              video=NumberedPictures(), audio=Tone(), video_codec=codec)
    assert r.status_code == 201, r.text
    await wait_state(pub, "connected")
    await wait_log(svc, "stream.publish.ready", pred=lambda l: l["meta"]["roomId"] == room)
    return pub


class Viewer:
    """One WHEP viewer; records when its connection reached "connected"."""

    def __init__(self, svc, room, device):
        self.svc, self.room, self.device = svc, room, device
        self.connected_at = None

    async def join(self):
        self.pc, r, self.tracks = await connect(self.svc, "/whep/" + self.room,
                                                mint("playback", self.room, deviceId=self.device))
        assert r.status_code == 201, r.text
        self.answer = r.text

        @self.pc.on("connectionstatechange")
        def on_state():
            if self.pc.connectionState == "connected" and self.connected_at is None:
                self.connected_at = time.monotonic()
        assert set(self.tracks) == {"video", "audio"}, self.tracks
        return self


async def frames(track, count, timeout=15):
    """The next `count` frames of a track, each with the time it came out of the decoder."""
    out = []
    deadline = time.monotonic() + timeout
    while len(out) < count:
        try:
            frame = await asyncio.wait_for(track.recv(), max(0, deadline - time.monotonic()))
        except asyncio.TimeoutError:
            raise AssertionError(f"{track.kind}: only {len(out)} of {count} frames in {timeout} s") from None
        out.append((frame, time.monotonic()))
    return out


def check_pictures(decoded, who):
    """Every decoded picture has the publisher's size and is the picture drawn for the number it
    shows; numbers rise, and timestamps advance with them by one frame interval per number."""
    prev = None
    for frame, _ in decoded:
        assert (frame.width, frame.height) == (WIDTH, HEIGHT), who
        n, err = picture_error(frame)
        assert err < 6, f"{who}: picture {n} differs from the one sent by {err:.1f} per sample"
        if prev is not None:
            pn, ppts = prev
            assert n > pn, f"{who}: picture {n} after {pn}"
            expected = (n - pn) * TICKS_PER_FRAME
            assert abs(frame.pts - ppts - expected) <= n - pn, (who, pn, n, frame.pts - ppts)
        prev = (n, frame.pts)


def tone_frequency(decoded):
    samples = np.concatenate([f.to_ndarray().reshape(-1, len(f.layout.channels))[:, 0] for f, _ in decoded])
    spectrum = np.abs(np.fft.rfft(samples.astype(np.float64)))
    return np.argmax(spectrum[1:]) + 1, decoded[0][0].sample_rate, len(samples)


@pytest.mark.parametrize("codec", CODECS)
def test_three_viewers_decode_the_publishers_pictures_and_tone(service, codec, h264_keyframes_on_request):
    svc = service()
    create_room(svc, "show")

    async def run():
        pub = await publish(svc, "show", codec)
        viewers = []
        try:
            viewers = await asyncio.gather(*(Viewer(svc, "show", f"tv-{i}").join() for i in range(3)))
            name = codec.split("/")[1]
            for v in viewers:
                assert f" {name}/90000" in v.answer, v.answer

            async def watch(v):
                await wait_state(v.pc, "connected")
                return await asyncio.gather(frames(v.tracks["video"], 30), frames(v.tracks["audio"], 50))

            results = await asyncio.gather(*(watch(v) for v in viewers))
            for i, (video, audio) in enumerate(results):
                check_pictures(video, f"viewer {i}")
                # The decoder settles in the first frames; the rest must carry the tone.
                peak, rate, count = tone_frequency(audio[10:])
                assert rate == 48000
                assert abs(peak * rate / count - TONE_HZ) < 10, f"viewer {i}: peak at {peak * rate / count:.0f} Hz"
        finally:
            await pub.close()
            for v in viewers:
                await v.pc.close()

    asyncio.run(run())


@pytest.mark.parametrize("codec", CODECS)
def test_viewer_joining_a_running_stream_gets_a_picture_at_once(service, codec, h264_keyframes_on_request):
    svc = service()
    create_room(svc, "late")

    async def run():
        pub = await publish(svc, "late", codec)
        viewers = []
        try:
            # Join after the stream's first key frame has long passed, twice, about 1.3 s
            # apart: the key frames that the relay asks for every 3 s cannot land within 1 s
            # of both joins, so only the request made on connect serves both viewers.
            for delay, device in ((2.5, "late-1"), (1.3, "late-2")):
                await asyncio.sleep(delay)
                v = await Viewer(svc, "late", device).join()
                viewers.append(v)
                first = asyncio.ensure_future(frames(v.tracks["video"], 1, timeout=10))
                await wait_state(v.pc, "connected")
                (frame, at), = await first
                waited = at - v.connected_at
                assert waited < 1.0, f"{device}: first picture {waited:.3f} s after connecting"
                check_pictures([(frame, at)], device)
                # One key-frame request per viewer that connected.
                for _ in range(50):
                    if len(svc.events("stream.peer.pli.dispatched")) >= len(viewers):
                        break
                    await asyncio.sleep(0.1)
                assert len(svc.events("stream.peer.pli.dispatched")) == len(viewers)
        finally:
            await pub.close()
            for v in viewers:
                await v.pc.close()

    asyncio.run(run())


def test_a_new_publisher_in_the_room_reaches_new_viewers(service):
    svc = service()
    create_room(svc, "again")

    async def run():
        first = await publish(svc, "again", "video/VP8")
        await first.close()
        await wait_log(svc, "peer.disconnected", pred=lambda l: l["meta"].get("role") == "publisher")
        second, viewer = None, None
        try:
            # The room keeps the track made for the first publisher and writes the second one's
            # frames into it.
            second, r, _ = await connect(svc, "/whip/again", mint("publish", "again", userId="bob"), send=True,
                                         video=NumberedPictures(), audio=Tone(), video_codec="video/VP8")
            assert r.status_code == 201, r.text
            await wait_state(second, "connected")
            await wait_log(svc, "stream.publish.ready", pred=lambda l: len(svc.events("stream.publish.ready")) == 2)
            viewer = await Viewer(svc, "again", "tv").join()
            await wait_state(viewer.pc, "connected")
            check_pictures(await frames(viewer.tracks["video"], 20), "viewer of the second publisher")
            assert svc.proc.poll() is None
        finally:
            for pc in (second, viewer and viewer.pc):
                if pc is not None:
                    await pc.close()

    asyncio.run(run())


def test_a_second_publisher_leaves_the_first_connected(service):
    svc = service()
    create_room(svc, "twice")

    def publisher_left():
        return [l for l in svc.events("peer.disconnected") if l["meta"].get("role") == "publisher"]

    async def run():
        first = await publish(svc, "twice", "video/VP8")
        second = None
        try:
            second, r, _ = await connect(svc, "/whip/twice", mint("publish", "twice", userId="bob"), send=True,
                                         video=NumberedPictures(), audio=Tone(), video_codec="video/VP8")
            assert r.status_code == 201, r.text
            await wait_state(second, "connected")
            await asyncio.sleep(1.0)
            assert (first.connectionState, dtls_state(first)) == ("connected", "connected")
            assert publisher_left() == []
            # The replaced connection keeps its callbacks: its departure is seen like any publisher's.
            await first.close()
            await wait_log(svc, "peer.disconnected", pred=lambda l: l["meta"].get("role") == "publisher")
            assert second.connectionState == "connected"
        finally:
            for pc in (first, second):
                if pc is not None:
                    await pc.close()

    asyncio.run(run())


def active_rooms(svc):
    text = requests.get(svc.url + "/metrics").text
    line = next(l for l in text.splitlines() if l.startswith("ostrel_streaming_active_sessions "))
    return float(line.split()[1])


def dtls_state(pc):
    return pc.getTransceivers()[0].sender.transport.state


async def until_ended(track, since, timeout):
    """Reads until the track ends; the time from `since`."""
    while True:
        try:
            await asyncio.wait_for(track.recv(), max(0, since + timeout - time.monotonic()))
        except MediaStreamError:
            return time.monotonic() - since
        except asyncio.TimeoutError:
            raise AssertionError(f"{track.kind} track still live {timeout} s after the stop") from None


async def until_closed(pc, since, timeout):
    """aiortc reports a DTLS close from the far side on the transport, not as connectionState."""
    while pc.connectionState not in ("closed", "failed") and dtls_state(pc) not in ("closed", "failed"):
        assert time.monotonic() < since + timeout, f"connection still {pc.connectionState} {timeout} s after the stop"
        await asyncio.sleep(0.05)
    return time.monotonic() - since


def test_stopping_the_room_ends_every_peer(service):
    svc = service()
    create_room(svc, "stopme")

    async def run():
        pub = await publish(svc, "stopme", "video/VP8")
        viewers = []
        try:
            viewers = await asyncio.gather(*(Viewer(svc, "stopme", f"tv-{i}").join() for i in range(3)))
            for v in viewers:
                await wait_state(v.pc, "connected")
                await frames(v.tracks["video"], 1)
            assert active_rooms(svc) == 1
            peers = [pub] + [v.pc for v in viewers]
            assert [dtls_state(pc) for pc in peers] == ["connected"] * 4
            tracks = [v.tracks[kind] for v in viewers for kind in ("video", "audio")]
            assert all(t.readyState == "live" for t in tracks)

            stop = time.monotonic()
            r = await asyncio.get_running_loop().run_in_executor(None, lambda: requests.post(
                svc.url + "/api/v1/stream/stop/stopme", headers=tokens.bearer(tokens.service_token())))
            assert r.status_code == 200, r.text
            ended = await asyncio.gather(*(until_ended(t, stop, 10) for t in tracks),
                                         *(until_closed(pc, stop, 10) for pc in peers))
            print("peers ended after (s):", [round(t, 3) for t in ended])

            assert active_rooms(svc) == 0
            st = requests.get(svc.url + "/api/v1/stream/status", headers=tokens.bearer(tokens.service_token()))
            assert st.json()["rooms"] == []
            # Each viewer is removed from the room when its closed connection reports the end.
            joined = {l["meta"]["subscriberId"] for l in svc.events("stream.subscribe.started")}
            for _ in range(50):
                left = {l["meta"]["subscriberId"] for l in svc.events("peer.disconnected")
                        if l["meta"].get("role") == "subscriber"}
                if left >= joined:
                    break
                await asyncio.sleep(0.1)
            assert len(joined) == 3 and left >= joined, (joined, left)
        finally:
            await pub.close()
            for v in viewers:
                await v.pc.close()

    asyncio.run(run())
