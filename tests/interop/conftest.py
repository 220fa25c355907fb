"""Fixtures of the interop tests: the harness binary and loopback-only ICE for aiortc."""
import os
import pathlib
import sys

import pytest

# Helpers shared with the other Python suite (the Chromium launcher).
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def harness():
    path = os.environ.get("OSTREL_INTEROP_HARNESS")
    # Without a choice, the most recently built one.
    candidates = [pathlib.Path(path)] if path else sorted(
        ROOT.glob("build/*/tests/interop/interop_harness"), key=lambda p: p.stat().st_mtime, reverse=True)
    for c in candidates:
        if c.exists():
            return str(c)
    pytest.skip("interop_harness is not built (set OSTREL_INTEROP_HARNESS)")


@pytest.fixture(autouse=True)
def loopback_only_ice(monkeypatch):
    # Keep aiortc's candidates on loopback: tests talk to nothing else.
    import aioice.ice

    monkeypatch.setattr(aioice.ice, "get_host_addresses", lambda use_ipv4, use_ipv6: ["127.0.0.1"])
