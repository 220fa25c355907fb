#!/usr/bin/python3
"""Encodes the fan-out benchmark's video once: VP8, 1280x720, 30 fps, ~2.5 Mbit/s, a key frame
every 2 s, written as IVF so that the publisher replays frames without encoding anything.

The picture is a moving gradient with a drifting block and some noise, so that the encoder
spends its bit budget on every frame as it would on camera video.

Usage: make_clip.py OUT.ivf [--seconds 20] [--bitrate 2500000]
"""
import argparse
import pathlib
import sys

import av
import numpy as np

WIDTH, HEIGHT, FPS = 1280, 720, 30


def frames(count, rng):
    ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH]
    noise = [rng.integers(0, 24, size=(HEIGHT, WIDTH), dtype=np.uint8) for _ in range(7)]
    for i in range(count):
        y = ((xs + ys + 4 * i) % 256).astype(np.uint8)
        bx, by = (37 * i) % (WIDTH - 200), (23 * i) % (HEIGHT - 200)
        y[by:by + 200, bx:bx + 200] = 255 - y[by:by + 200, bx:bx + 200]
        y ^= noise[i % len(noise)]
        u = np.full((HEIGHT // 2, WIDTH // 2), (2 * i) % 256, dtype=np.uint8)
        v = np.full((HEIGHT // 2, WIDTH // 2), 128, dtype=np.uint8)
        frame = av.VideoFrame(WIDTH, HEIGHT, "yuv420p")
        for plane, data in zip(frame.planes, (y, u, v)):
            # Planes may be padded: copy row by row into the stride.
            buf = np.frombuffer(plane, dtype=np.uint8).reshape(-1, plane.line_size)
            buf[: data.shape[0], : data.shape[1]] = data
        frame.pts = i
        yield frame


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seconds", type=int, default=20)
    ap.add_argument("--bitrate", type=int, default=2_500_000)
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    tmp = out.with_suffix(".tmp")
    with av.open(str(tmp), "w", format="ivf") as container:
        stream = container.add_stream("libvpx", rate=FPS)
        stream.width, stream.height, stream.pix_fmt = WIDTH, HEIGHT, "yuv420p"
        stream.bit_rate = args.bitrate
        stream.options = {"g": str(2 * FPS), "deadline": "realtime", "cpu-used": "8",
                          "minrate": str(args.bitrate), "maxrate": str(args.bitrate),
                          "b": str(args.bitrate), "auto-alt-ref": "0", "lag-in-frames": "0"}
        rng = np.random.default_rng(7)
        for frame in frames(args.seconds * FPS, rng):
            for packet in stream.encode(frame):
                container.mux(packet)
        for packet in stream.encode(None):
            container.mux(packet)
    tmp.rename(out)
    size = out.stat().st_size
    print(f"make_clip: {out} {args.seconds} s, {size * 8 / args.seconds / 1e6:.2f} Mbit/s", file=sys.stderr)


if __name__ == "__main__":
    main()
