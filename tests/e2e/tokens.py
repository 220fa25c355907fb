"""Tokens minted with PyJWT, an implementation independent of the service's own verifier."""
import time

import jwt

SECRET = "e2e-secret"


def mint(claims, secret=SECRET, alg="HS256"):
    return jwt.encode(claims, secret, algorithm=alg)


def service_token(tenant="tenant-a", **extra):
    claims = {"type": "service", "tenantId": tenant, "exp": int(time.time()) + 600}
    claims.update(extra)
    return mint(claims)


def bearer(token):
    return {"Authorization": "Bearer " + token}
