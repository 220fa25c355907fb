"""The process as a whole: start-up, routing, CORS, static files, request ids, logs, metrics
and shutdown, observed from outside."""
import re
import signal
import socket
import subprocess
import time

import pytest
import requests

from conftest import port_open
import tokens


def raw_request(data, port=9080, timeout=5):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except socket.timeout:
                break
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)


def test_health_is_exact(service):
    svc = service()
    r = requests.get(svc.url + "/health")
    assert r.status_code == 200
    assert r.content == b'{"status":"ok"}'
    assert r.headers["Content-Type"] == "application/json"


def test_startup_line(service):
    svc = service()
    line = svc.wait_for_log("application.started")
    assert line["level"] == "INFO"
    assert line["message"] == "Streaming service started"
    assert line["meta"] == {"publicIP": "127.0.0.1", "port": 9080, "stunPort": 3478, "turnPort": 3479}
    assert line["service"] == "ostrel-streaming"
    assert "requestId" not in line


@pytest.mark.parametrize("method,headers,expect", [
    # A preflight for an allowed method is answered by the CORS layer.
    ("OPTIONS", {"Origin": "https://a.example", "Access-Control-Request-Method": "POST",
                 "Access-Control-Request-Headers": "authorization, content-type"},
     {"status": 204, "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "POST",
      "Access-Control-Allow-Headers": "authorization, content-type"}),
    # A method outside the list gets Vary only.
    ("OPTIONS", {"Origin": "https://a.example", "Access-Control-Request-Method": "PATCH"},
     {"status": 204, "Access-Control-Allow-Origin": None, "Access-Control-Allow-Methods": None,
      "Access-Control-Allow-Headers": None}),
])
def test_cors_preflight(service, method, headers, expect):
    svc = service()
    r = requests.request(method, svc.url + "/whip/anything", headers=headers)
    assert r.status_code == expect["status"]
    assert r.content == b""
    assert r.headers["Vary"] == "Origin, Access-Control-Request-Method, Access-Control-Request-Headers"
    for name, value in expect.items():
        if name != "status":
            assert r.headers.get(name) == value, name
    # Preflights never reach the router: no request id, no log line, no metrics sample.
    assert "X-Request-Id" not in r.headers
    time.sleep(0.2)
    assert not [l for l in svc.events("http.request.completed") if l["meta"]["method"] == "OPTIONS"]
    assert 'method="OPTIONS"' not in requests.get(svc.url + "/metrics").text


def test_cors_actual_request(service):
    svc = service()
    r = requests.get(svc.url + "/health", headers={"Origin": "https://a.example"})
    assert r.headers["Access-Control-Allow-Origin"] == "*"
    assert "Origin" in r.headers["Vary"]
    r = requests.get(svc.url + "/health")
    assert "Access-Control-Allow-Origin" not in r.headers


def test_options_without_preflight_header_reaches_handler(service):
    svc = service()
    r = requests.options(svc.url + "/api/v1/stream/start")
    assert r.status_code == 200
    assert r.content == b""
    assert "X-Request-Id" in r.headers


def test_path_cleaning_redirects(service):
    service()
    resp = raw_request(b"GET /a/../b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    head = resp.split(b"\r\n\r\n")[0].decode()
    assert head.startswith("HTTP/1.1 301")
    assert "\r\nLocation: /b\r\n" in head


def test_static_files(service, tmp_path):
    (tmp_path / ".env").write_text("JWT_SECRET=from-file\n")
    (tmp_path / "page.html").write_text("<p>hello</p>")
    (tmp_path / "dir").mkdir()
    (tmp_path / "dir" / "a.txt").write_text("a")
    (tmp_path / ".hidden").mkdir()
    (tmp_path / ".hidden" / "x.txt").write_text("x")
    svc = service(cwd=tmp_path)
    r = requests.get(svc.url + "/page.html")
    assert r.status_code == 200 and r.text == "<p>hello</p>"
    assert r.headers["Content-Type"].startswith("text/html")
    listing = requests.get(svc.url + "/dir/")
    assert listing.status_code == 200 and "a.txt" in listing.text
    for path in ["/.env", "/.hidden/x.txt", "/%2eenv", "/missing.html"]:
        assert requests.get(svc.url + path).status_code == 404, path
    # Unknown routes and method mismatches fall through to the static route, never 405.
    assert requests.post(svc.url + "/health").status_code == 404
    assert requests.get(svc.url + "/api/v1/stream/start").status_code == 404


def test_traversal_never_leaves_working_directory(service, tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    (tmp_path / "secret.txt").write_text("outside")
    (root / "link.txt").symlink_to(tmp_path / "secret.txt")
    service(cwd=root)
    for target in [b"/../secret.txt", b"/%2e%2e/secret.txt", b"/link.txt", b"/a%00b"]:
        resp = raw_request(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        assert b"outside" not in resp, target
        status = int(resp.split(b" ")[1])
        assert status in (301, 400, 404), (target, status)


def test_request_id_echo_and_replacement(service):
    svc = service()
    upper = "0F8FAD5B-D9CB-469F-A165-70867728950E"
    assert requests.get(svc.url + "/x", headers={"X-Request-Id": upper}).headers["X-Request-Id"] == upper
    for bad in ["not-an-id", "0f8fad5b-d9cb-169f-a165-70867728950e", "01ARZ3NDEKTSV4RRFFQ69G5FAU", "81ARZ3NDEKTSV4RRFFQ69G5FAV"]:
        got = requests.get(svc.url + "/x", headers={"X-Request-Id": bad}).headers["X-Request-Id"]
        assert got != bad and len(got) == 36 and got == got.lower() and got[14] == "4"


def test_request_log_lines(service):
    svc = service()
    rid = "0f8fad5b-d9cb-469f-a165-70867728950e"
    requests.get(svc.url + "/health")
    requests.get(svc.url + "/some/static/file.js", headers={"X-Request-Id": rid})
    line = svc.wait_for_log("http.request.completed", pred=lambda l: l.get("requestId") == rid)
    assert line["meta"]["route"] == "/"
    assert line["meta"]["statusCode"] == 404
    assert line["meta"]["method"] == "GET"
    assert isinstance(line["meta"]["durationMs"], int)
    assert not [l for l in svc.events("http.request.completed") if l["meta"]["route"] == "/health"]


def test_metrics_exposition(service, tmp_path):
    svc = service()
    requests.get(svc.url + "/health")
    text = requests.get(svc.url + "/metrics").text
    # The fixture's readiness probes count too, so at least one.
    m = re.search(r'^ostrel_streaming_http_requests_total\{method="GET",route="/health",status_class="2xx"\} (\d+)$',
                  text, re.M)
    assert m and int(m.group(1)) >= 1
    for family in ["ostrel_streaming_http_request_duration_seconds", "ostrel_streaming_active_sessions",
                   "ostrel_streaming_connection_attempts_total", "process_resident_memory_bytes"]:
        assert f"# TYPE {family}" in text, family
    out = tmp_path / "metrics.txt"
    out.write_text(text)
    check = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), capture_output=True)
    assert check.returncode == 0, check.stdout + check.stderr
    # The scrape itself shows up from the next scrape on.
    assert 'route="/metrics"' in requests.get(svc.url + "/metrics").text


def test_sigterm_shuts_down_cleanly(service):
    svc = service()
    assert svc.stop(signal.SIGTERM) == 0
    events = [l["event"] for l in svc.logs()]
    assert events[-2:] == ["application.shutdown.started", "application.shutdown.completed"]
    started = svc.events("application.shutdown.started")[0]
    assert started["meta"] == {"signal": "terminated"}


def test_request_running_at_deadline_fails_shutdown(service):
    svc = service()
    token = tokens.service_token()
    # A start request whose body never completes keeps its handler waiting.
    s = socket.create_connection(("127.0.0.1", 9080))
    s.sendall(b"POST /api/v1/stream/start HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token.encode()
              + b"\r\nContent-Length: 100\r\n\r\n{\"roomId\":")
    time.sleep(0.5)
    t0 = time.time()
    code = svc.stop(signal.SIGINT, timeout=30)
    s.close()
    assert code == 1
    assert 9 <= time.time() - t0 < 20
    failed = svc.events("application.shutdown.failed")
    assert failed and failed[0]["level"] == "ERROR"
    assert svc.events("application.shutdown.started")[0]["meta"] == {"signal": "interrupt"}


def test_missing_public_ip_is_fatal(service):
    svc = service(env={"PUBLIC_IP": ""}, wait_ready=False)
    assert svc.wait_exit() == 1
    lines = svc.logs()
    assert [l["event"] for l in lines] == ["application.startup.failed"]
    assert lines[0]["level"] == "FATAL"
    assert lines[0]["message"] == "Missing required environment variable: PUBLIC_IP"
    assert not port_open(9080)


def test_dotenv_fills_unset_variables_only(service, tmp_path):
    (tmp_path / ".env").write_text("PUBLIC_IP=127.0.0.1\nLOG_LEVEL=error\n")
    svc = service(env={"PUBLIC_IP": None, "LOG_LEVEL": None}, cwd=tmp_path)
    # LOG_LEVEL from the file has no effect: INFO lines are still written.
    line = svc.wait_for_log("application.started")
    assert line["meta"]["publicIP"] == "127.0.0.1"

    svc.stop()
    (tmp_path / ".env").write_text("PUBLIC_IP=10.9.9.9\n")
    svc = service(env={"PUBLIC_IP": "127.0.0.1"}, cwd=tmp_path)
    assert svc.wait_for_log("application.started")["meta"]["publicIP"] == "127.0.0.1"


def test_port_taken_is_fatal_after_started(service):
    blocker = socket.socket()
    blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    blocker.bind(("0.0.0.0", 9080))
    blocker.listen()
    try:
        svc = service(wait_ready=False)
        assert svc.wait_exit() == 1
        events = [l["event"] for l in svc.logs()]
        assert "application.started" in events
        failed = svc.events("application.startup.failed")
        assert failed and failed[0]["message"] == "HTTP server failed to start"
        assert "address already in use" in failed[0]["error"]["message"]
    finally:
        blocker.close()
