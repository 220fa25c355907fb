"""The control API from outside: provisioning, listing and stopping rooms with service tokens
minted by PyJWT, tenant isolation, the guard's refusals and the active-rooms gauge."""
import re
import time

import requests

import tokens

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def auth(tenant="tenant-a", **extra):
    return tokens.bearer(tokens.service_token(tenant, **extra))


def start(svc, body, tenant="tenant-a"):
    return requests.post(svc.url + "/api/v1/stream/start", data=body, headers=auth(tenant))


def status(svc, tenant="tenant-a"):
    return requests.get(svc.url + "/api/v1/stream/status", headers=auth(tenant))


def stop(svc, room_id, tenant="tenant-a"):
    return requests.post(svc.url + "/api/v1/stream/stop/" + room_id, headers=auth(tenant))


def assert_plain_error(r, status_code, text):
    assert r.status_code == status_code
    assert r.content == (text + "\n").encode()
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert r.headers["X-Content-Type-Options"] == "nosniff"


def gauge(svc):
    text = requests.get(svc.url + "/metrics").text
    m = re.search(r"^ostrel_streaming_active_sessions (\S+)$", text, re.M)
    assert m, text
    return float(m.group(1))


def test_round_trip(service):
    svc = service(env={"WHIP_WHEP_URL": "https://relay.example"})
    r = start(svc, '{"roomId":"abc","streamType":"webrtc","extra":1}')
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "application/json"
    assert r.content == (
        b'{"success":true,"roomId":"abc","message":"Stream room created successfully",'
        b'"whipUrl":"https://relay.example/whip/abc","whepUrl":"https://relay.example/whep/abc"}\n')

    r = status(svc)
    assert r.status_code == 200
    body = r.json()
    assert body["success"] is True
    assert [(x["id"], x["tenantId"], x["isActive"]) for x in body["rooms"]] == [("abc", "tenant-a", False)]
    assert list(body["rooms"][0]) == ["id", "tenantId", "createdAt", "isActive"]
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)$", body["rooms"][0]["createdAt"])

    r = stop(svc, "abc")
    assert r.status_code == 200
    assert r.content == b'{"message":"Stream stopped successfully","success":true}\n'
    assert status(svc).content == b'{"success":true,"rooms":[]}\n'

    created = svc.wait_for_log("room.created")
    assert created["meta"]["roomId"] == "abc"
    assert created["tenantId"] == "tenant-a"
    assert created["requestId"]
    svc.wait_for_log("stream.stopped", pred=lambda l: l["meta"]["roomId"] == "abc")
    svc.wait_for_log("room.closed", pred=lambda l: l["meta"]["roomId"] == "abc")


def test_generated_ids_and_default_addresses(service):
    svc = service(env={"WHIP_WHEP_URL": None})
    ids = set()
    for body in ("{}", '{"roomId":""}', '{"roomId":null}'):
        r = start(svc, body)
        assert r.status_code == 200, r.text
        room_id = r.json()["roomId"]
        assert UUID4.match(room_id), room_id
        assert r.json()["whipUrl"] == "localhost/whip/" + room_id
        assert r.json()["whepUrl"] == "localhost/whep/" + room_id
        ids.add(room_id)
    assert len(ids) == 3


def test_refusals(service):
    svc = service()
    assert start(svc, '{"roomId":"taken"}').status_code == 200
    assert_plain_error(start(svc, '{"roomId":42}'), 400, "Invalid request body")
    assert_plain_error(start(svc, ""), 400, "Invalid request body")
    assert_plain_error(start(svc, '{"roomId":"taken"}', tenant="tenant-b"), 409, "room taken already exists")
    assert_plain_error(start(svc, '{"roomId":"' + "x" * (64 * 1024) + '"}'), 413, "Request body too large")
    assert_plain_error(stop(svc, "missing"), 404, "room missing not found")
    assert [x["id"] for x in status(svc).json()["rooms"]] == ["taken"]
    failed = svc.wait_for_log("stream.start.failed", pred=lambda l: l.get("meta", {}).get("reason") == "invalid_body")
    assert failed["level"] == "WARN"


def test_escaping_in_answers(service):
    svc = service(env={"WHIP_WHEP_URL": "http://h"})
    r = start(svc, '{"roomId":"a<b>&c"}')
    assert r.status_code == 200
    assert b'"roomId":"a\\u003cb\\u003e\\u0026c"' in r.content
    assert r.json()["roomId"] == "a<b>&c"


def test_guard(service):
    svc = service()
    url = svc.url + "/api/v1/stream/status"
    assert_plain_error(requests.get(url), 401, "Unauthorized")
    assert_plain_error(requests.get(url, headers={"Authorization": "bearer x"}), 401, "Unauthorized")
    expired = tokens.mint({"type": "service", "tenantId": "t", "exp": int(time.time()) - 10})
    assert_plain_error(requests.get(url, headers=tokens.bearer(expired)), 401, "Unauthorized")
    other_secret = tokens.mint({"type": "service", "tenantId": "t"}, secret="wrong")
    assert_plain_error(requests.get(url, headers=tokens.bearer(other_secret)), 401, "Unauthorized")
    for alg in ("HS384", "HS512"):
        tok = tokens.mint({"type": "service", "tenantId": "t"}, alg=alg)
        assert requests.get(url, headers=tokens.bearer(tok)).status_code == 200, alg
    publish = tokens.mint({"type": "publish", "tenantId": "t", "roomId": "r", "userId": "u"})
    assert_plain_error(requests.get(url, headers=tokens.bearer(publish)), 401, "Unauthorized")
    no_tenant = tokens.mint({"type": "service"})
    assert_plain_error(requests.get(url, headers=tokens.bearer(no_tenant)), 401, "token missing tenantId")

    line = svc.wait_for_log("auth.service.failed", pred=lambda l: l["meta"].get("reason") == "wrong_token_type")
    assert line["meta"]["tokenType"] == "publish"
    assert line["message"] == "Service authentication failed"
    svc.wait_for_log("auth.service.failed", pred=lambda l: l["meta"].get("reason") == "missing_tenant_id")


def test_options_and_health_need_no_token(service):
    svc = service()
    for path in ("/api/v1/stream/start", "/api/v1/stream/stop/abc"):
        r = requests.options(svc.url + path)
        assert r.status_code == 200, path
        assert r.content == b""
    r = requests.get(svc.url + "/health")
    assert r.status_code == 200
    assert r.content == b'{"status":"ok"}'


def test_tenant_isolation(service):
    svc = service()
    assert start(svc, '{"roomId":"a1"}', tenant="tenant-a").status_code == 200
    assert start(svc, '{"roomId":"b1"}', tenant="tenant-b").status_code == 200
    assert [x["id"] for x in status(svc, "tenant-a").json()["rooms"]] == ["a1"]
    assert [x["id"] for x in status(svc, "tenant-b").json()["rooms"]] == ["b1"]
    assert status(svc, "tenant-c").content == b'{"success":true,"rooms":[]}\n'
    assert_plain_error(stop(svc, "b1", tenant="tenant-a"), 404, "room b1 not found")
    assert [x["id"] for x in status(svc, "tenant-b").json()["rooms"]] == ["b1"]


def test_active_sessions_gauge(service):
    svc = service()
    base = gauge(svc)
    assert start(svc, '{"roomId":"g1"}').status_code == 200
    assert start(svc, '{"roomId":"g2"}').status_code == 200
    assert stop(svc, "g1").status_code == 200
    assert stop(svc, "g1").status_code == 404
    assert gauge(svc) == base + 1
