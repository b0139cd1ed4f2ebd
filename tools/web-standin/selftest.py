#!/usr/bin/env python3
"""Checks the web stand-in through its harness: python3 tools/web-standin/selftest.py"""

import hashlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from server import DEFAULT_PROFILE  # noqa: E402


def write_scenario(folder, scenario):
    path = os.path.join(folder, "scenario.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(scenario, f)
    os.replace(path + ".tmp", path)  # the server never reads a half-written file


def get(port, path, host=None, headers=None):
    """GET with http.client, which never follows redirects; host replaces the Host header."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.putrequest("GET", path, skip_host=host is not None)
        if host is not None:
            conn.putheader("Host", host)
        for name, value in (headers or {}).items():
            conn.putheader(name, value)
        conn.endheaders()
        response = conn.getresponse()
        return response.status, dict((k.lower(), v) for k, v in response.getheaders()), response.read()
    finally:
        conn.close()


def check(what, condition, detail=""):
    if not condition:
        raise AssertionError("%s%s" % (what, ": " + str(detail) if detail else ""))
    print("ok  " + what)


def run_checks():
    folder = os.environ["QUV_WEB_DIR"]
    http_port = int(os.environ["QUV_WEB_HTTP_PORT"])
    https_port = int(os.environ["QUV_WEB_HTTPS_PORT"])

    token, secret = "tok-" + os.urandom(8).hex(), "Bearer pw-" + os.urandom(8).hex()
    status, headers, body = get(http_port, "/sub/" + token, headers={"Authorization": secret})
    check("default /sub/ answer is the profile",
          status == 200 and headers.get("content-type") == "application/json"
          and json.loads(body.decode("utf-8")) == DEFAULT_PROFILE
          and headers.get("content-length") == str(len(body)), (status, headers, body[:200]))

    with open(os.path.join(folder, "requests.log"), encoding="utf-8") as f:
        log_text = f.read()
    line = json.loads(log_text.splitlines()[-1])
    check("log masks the token and secret headers",
          line["path"] == "/sub/***" and line["tokenSha256"] == hashlib.sha256(token.encode()).hexdigest()
          and line["headers"]["authorization"] == "***" and line["port"] == http_port
          and line["tls"] is False and token not in log_text and secret not in log_text, line)

    write_scenario(folder, {"rules": [
        {"path": "/moved", "status": 302, "headers": {"Location": "https://quv.example/next"}, "body": "moved"},
        {"host": "a.quv.example", "path": "/which", "body": "A"},
        {"host": "B.quv.example", "path": "/which", "json": {"host": "b"}},
    ]})
    status, headers, body = get(http_port, "/moved")
    check("a 302 rule comes back as given, not followed",
          status == 302 and headers.get("location") == "https://quv.example/next" and body == b"moved",
          (status, headers, body))

    answers = [get(http_port, "/which", host=h)[2] for h in ("a.quv.example", "b.QUV.example:8080", "c.quv.example")]
    check("Host header picks the rule", answers[0] == b"A" and json.loads(answers[1]) == {"host": "b"}
          and json.loads(answers[2])["ok"] is False, answers)

    context = ssl.create_default_context(cafile=os.path.join(folder, "ca.pem"))
    context.set_alpn_protocols(["http/1.1"])
    with socket.create_connection(("127.0.0.1", https_port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            alpn = tls.selected_alpn_protocol()
            tls.sendall(b"GET /sub/" + token.encode() + b" HTTP/1.1\r\nHost: localhost\r\n\r\n")
            reply = b""
            while True:
                part = tls.recv(65536)
                if not part:
                    break
                reply += part
    head, _, body = reply.partition(b"\r\n\r\n")
    check("HTTPS trusted through ca.pem for localhost",
          alpn == "http/1.1" and head.startswith(b"HTTP/1.1 200 ") and json.loads(body) == DEFAULT_PROFILE,
          (alpn, head))
    try:
        with socket.create_connection(("127.0.0.1", https_port), timeout=10) as raw:
            context.wrap_socket(raw, server_hostname="elsewhere.invalid").close()
        refused = False
    except ssl.SSLCertVerificationError:
        refused = True
    check("the certificate does not pass for a name it lacks", refused)

    selfsigned_port = int(os.environ["QUV_WEB_HTTPS_SELFSIGNED_PORT"])
    try:
        with socket.create_connection(("127.0.0.1", selfsigned_port), timeout=10) as raw:
            context.wrap_socket(raw, server_hostname="localhost").close()
        refused = False
    except ssl.SSLCertVerificationError:
        refused = True
    check("the self-signed listener does not pass with ca.pem", refused)

    record_port = int(os.environ["QUV_WEB_TLS_RECORD_PORT"])
    unchecked = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    unchecked.check_hostname = False
    unchecked.verify_mode = ssl.CERT_NONE
    unchecked.set_alpn_protocols(["h2", "http/1.1"])
    for extra in (b"", b"after"):
        with socket.create_connection(("127.0.0.1", record_port), timeout=10) as raw:
            tls = unchecked.wrap_socket(raw, server_hostname="probe.example")
            if extra:
                tls.sendall(extra)
            tls.close()  # no close_notify: the socket just closes
    entries = []
    for _ in range(100):
        try:
            with open(os.path.join(folder, "tls.log"), encoding="utf-8") as f:
                entries = [json.loads(line) for line in f]
        except FileNotFoundError:
            pass
        if len(entries) >= 2:
            break
        time.sleep(0.05)
    entries.sort(key=lambda e: e.get("bytesAfterHandshake", -1))  # the two may log in either order
    check("the recording listener logs each handshake and what came after it",
          len(entries) == 2 and all(e["handshake"] and e["serverName"] == "probe.example"
                                    and e["alpn"] == "h2" and e["port"] == record_port for e in entries)
          and entries[0]["bytesAfterHandshake"] == 0 and entries[1]["bytesAfterHandshake"] > len(b"after"),
          entries)

    for name in ("QUV_WEB_SILENT_PORT", "QUV_WEB_TLS_SILENT_PORT"):
        with socket.create_connection(("127.0.0.1", int(os.environ[name])), timeout=10) as s:
            s.sendall(b"\x16\x03\x01\x00\x05hello")
            s.settimeout(0.5)
            try:
                got = s.recv(1)
            except socket.timeout:
                got = None
        check("%s accepts and says nothing" % name, got is None, got)


def main():
    if "QUV_WEB_DIR" not in os.environ:
        # Run once more inside the harness, which also exercises it.
        return subprocess.call([sys.executable, os.path.join(HERE, "harness.py"), "--https-port", "0", "--",
                                sys.executable, os.path.abspath(__file__)])
    try:
        run_checks()
    except AssertionError as e:
        print("FAILED  %s" % e)
        return 1
    print("selftest passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
