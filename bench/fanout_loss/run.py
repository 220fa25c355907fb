#!/usr/bin/python3
"""Recovery under loss on the fan-out side: a headless Chromium publishes its fake camera
through WHIP (clean path), a few aiortc viewers watch through WHEP, and nftables drops a share
of the video packets on each viewer's path. For each loss level the table shows, per viewer,
the frames it decoded against the frames the publisher sent in the same window, the longest
stretch without a frame, and how many of the dropped packets the NACK round trip filled in.

Runs in a network namespace of its own (it re-executes itself under `unshare -n`), so the
service's fixed ports and the loss rules touch nothing else. Bounded: levels x window seconds,
plus start-up.

Usage: bench/fanout_loss/run.py [--binary PATH] [--viewers N] [--window S] [--loss 1,5,10] [--renack]
"""
import argparse
import asyncio
import os
import pathlib
import shutil
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
E2E = REPO / "tests" / "e2e"


def reexec_in_namespace():
    script = 'ip link set lo up && exec "$0" "$@"'
    cmd = ["unshare", "-n", "--", "/bin/sh", "-c", script, sys.executable, str(pathlib.Path(__file__).resolve()),
           "--in-namespace", *sys.argv[1:]]
    os.execvp(cmd[0], cmd)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--binary", default=os.environ.get("OSTREL_BINARY", str(REPO / "build" / "main" / "ostrel-streaming")))
    p.add_argument("--viewers", type=int, default=3)
    p.add_argument("--window", type=float, default=10.0, help="seconds measured per loss level")
    p.add_argument("--loss", default="1,5,10", help="percent of video packets dropped, per level")
    p.add_argument("--renack", action="store_true",
                   help="viewers ask again for missing packets every 100 ms, as browsers do (aiortc 1.4 "
                        "asks again only when a new gap shows up)")
    p.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.levels = [int(x) for x in args.loss.split(",") if x]
    if not 1 <= args.viewers <= 8 or not 1 <= args.window <= 60 or not args.levels:
        p.error("viewers 1..8, window 1..60 s, at least one loss level")
    return args


async def measure_level(ctx, percent, window):
    """One window at one loss level; returns a row per viewer."""
    t = ctx["t"]
    loss = ctx["loss"]
    subprocess.run([t.NFT, "flush", "chain", "inet", t.TABLE, "in"], check=True)
    video = "udp length > %d" % t.VIDEO_MIN_UDP_LENGTH
    for i, v in enumerate(ctx["viewers"]):
        loss.drop("udp dport %d %s" % (v["port"], video), percent, "v%d" % i)
    before_pub = await t.in_thread(t.page_stats, ctx["publisher"])
    before = [await t.aiortc_video_stats(v["pc"]) for v in ctx["viewers"]]
    start = time.monotonic()
    await asyncio.sleep(window)
    end = time.monotonic()
    after_pub = await t.in_thread(t.page_stats, ctx["publisher"])
    after = [await t.aiortc_video_stats(v["pc"]) for v in ctx["viewers"]]
    dropped = loss.dropped()
    sent = after_pub["outbound"]["framesEncoded"] - before_pub["outbound"]["framesEncoded"]
    rows = []
    for i, v in enumerate(ctx["viewers"]):
        frames = [x for x in v["frames"] if start <= x <= end]
        lost = after[i]["packetsLost"] - before[i]["packetsLost"]
        received = after[i]["packetsReceived"] - before[i]["packetsReceived"]
        d = dropped.get("v%d" % i, 0)
        rows.append({"loss": percent, "viewer": i, "sent": sent, "decoded": len(frames),
                     "gap": t.longest_gap(frames, start, end), "received": received, "dropped": d,
                     "lost": max(lost, 0), "filled": (d - max(lost, 0)) / d if d else None})
    return rows


async def bench(args, svc, browsers):
    sys.path.insert(0, str(E2E))
    import test_loss_recovery as t

    loss = t.Loss()
    viewers = []
    try:
        t.create_room(svc, "bench")
        publisher = await t.in_thread(t.launch_chromium, browsers)
        publisher.get(svc.url + "/?room=bench&mode=publish&publish=" + t.mint("publish", "bench", userId="bench"))
        publisher.find_element("id", "publish").click()
        pub = await t.in_thread(t.wait_page, publisher, lambda s: s["state"] == "connected", 20)
        if pub["state"] != "connected":
            raise RuntimeError("publisher did not connect: %r" % pub)
        await t.in_thread(lambda: svc.wait_for_log("stream.publish.ready", timeout=10))

        for i in range(args.viewers):
            pc, r, tracks = await t.connect(svc, "/whep/bench", t.mint("playback", "bench", deviceId="b%d" % i))
            if r.status_code != 201:
                raise RuntimeError("viewer %d refused: %s %s" % (i, r.status_code, r.text))
            viewers.append({"pc": pc, "tracks": tracks, "frames": []})
        for v in viewers:
            await t.wait_state(v["pc"], "connected")
            v["port"] = t.aiortc_port(v["pc"])
        deadline = time.monotonic() + 10 + len(args.levels) * (args.window + 2)

        async def consume(v):
            from aiortc.mediastreams import MediaStreamError
            while time.monotonic() < deadline:
                try:
                    await asyncio.wait_for(v["tracks"]["video"].recv(), 2)
                except asyncio.TimeoutError:
                    continue
                except MediaStreamError:
                    return
                v["frames"].append(time.monotonic())

        consumers = [asyncio.ensure_future(consume(v)) for v in viewers]
        if args.renack:
            consumers += [asyncio.ensure_future(t.keep_asking(v["pc"], lambda: deadline)) for v in viewers]
        await asyncio.sleep(3)  # first key frame and decoder start-up, outside every window
        ctx = {"t": t, "loss": loss, "viewers": viewers, "publisher": publisher}
        rows = []
        for percent in args.levels:
            rows += await measure_level(ctx, percent, args.window)
        for c in consumers:
            c.cancel()
        return rows
    finally:
        for v in viewers:
            await v["pc"].close()
        loss.close()


def print_table(rows, args):
    print("%d aiortc viewers%s behind random loss of video packets; %.0f s per level; publisher path clean"
          % (args.viewers, " (asking again every 100 ms)" if args.renack else "", args.window))
    head = ("loss %", "viewer", "frames sent", "decoded", "decoded/sent", "longest gap s", "dropped", "net lost",
            "filled by NACK")
    print("%6s %6s %11s %8s %12s %13s %8s %8s %14s" % head)
    for r in rows:
        filled = "-" if r["filled"] is None else "%.1f %%" % (100 * r["filled"])
        print("%6d %6d %11d %8d %12.3f %13.2f %8d %8d %14s" % (
            r["loss"], r["viewer"], r["sent"], r["decoded"], r["decoded"] / r["sent"] if r["sent"] else 0,
            r["gap"], r["dropped"], r["lost"], filled))
    print()
    print("%6s %12s %13s %14s" % ("loss %", "decoded/sent", "longest gap s", "filled by NACK"))
    for level in sorted({r["loss"] for r in rows}):
        rs = [r for r in rows if r["loss"] == level]
        sent = sum(r["sent"] for r in rs)
        dropped = sum(r["dropped"] for r in rs)
        lost = sum(r["lost"] for r in rs)
        filled = "-" if not dropped else "%.1f %%" % (100 * (dropped - lost) / dropped)
        print("%6d %12.3f %13.2f %14s" % (level, sum(r["decoded"] for r in rs) / sent if sent else 0,
                                          max(r["gap"] for r in rs), filled))


def main():
    args = parse_args()
    if not args.in_namespace:
        reexec_in_namespace()
    args.binary = str(pathlib.Path(args.binary).resolve())
    os.environ["OSTREL_BINARY"] = args.binary
    sys.path.insert(0, str(E2E))
    from conftest import Service

    if not pathlib.Path(args.binary).exists():
        sys.exit("service binary not found: %s (build it or pass --binary)" % args.binary)
    svc = Service(cwd=str(REPO / "web"), env={"LOG_LEVEL": "info"})
    browsers = []
    try:
        rows = asyncio.run(bench(args, svc, browsers))
    finally:
        for driver, profile in browsers:
            driver.quit()
            shutil.rmtree(profile, ignore_errors=True)
        svc.kill()
    print_table(rows, args)


if __name__ == "__main__":
    main()
