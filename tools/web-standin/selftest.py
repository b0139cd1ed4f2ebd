#!/usr/bin/env python3
"""Checks the web stand-in through its harness: python3 tools/web-standin/selftest.py"""

import base64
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
from cinema import CINEMA_HOSTS, SIGN_IN_HOSTS  # noqa: E402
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


def https(port, context, host, method, path, body=None, headers=None):
    """One request over TLS to 127.0.0.1 as host: SNI, certificate name and Host header all say host."""
    conn = http.client.HTTPSConnection(host, port, timeout=10, context=context)
    conn._create_connection = lambda _address, *args: socket.create_connection(("127.0.0.1", port), *args)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        conn.close()


def header(headers, name):
    values = [v for k, v in headers if k.lower() == name.lower()]
    return values[0] if len(values) == 1 else values or None


def log_lines(folder):
    with open(os.path.join(folder, "requests.log"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def check_releases(folder, http_port):
    def post(body):
        conn = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
        try:
            conn.request("POST", "/api/app/v1/rel/upcoming", body=body,
                         headers={"Host": "rel.quv.example", "Content-Type": "application/json"})
            response = conn.getresponse()
            return response.status, response.read()
        finally:
            conn.close()

    status, body = post(b'{"ids":[30,10]}')
    line = log_lines(folder)[-1]
    check("the release API answers no items by default and logs the ids asked",
          status == 200 and json.loads(body) == {"ok": True, "items": []}
          and line["path"] == "/api/app/v1/rel/upcoming" and line["body"] == {"ids": [30, 10]}, (status, body, line))
    items = [{"id": 1, "title_id": 10, "at": 1800000000, "precision": "instant"}]
    write_scenario(folder, {"rules": [{"path": "/api/app/v1/rel/upcoming", "status": 503, "delayMs": 300,
                                       "json": {"ok": True, "items": items}}]})
    started = time.monotonic()
    status, body = post(b"not json")
    check("a rule gives the items, the status and the delay; a body that is not JSON logs null",
          status == 503 and json.loads(body)["items"] == items and time.monotonic() - started >= 0.3
          and log_lines(folder)[-1]["body"] is None, (status, body))
    write_scenario(folder, {"rules": []})


def check_cinema(folder, http_port, https_port, context):
    primary = CINEMA_HOSTS[0]
    with open(os.environ["QUV_WEB_HOSTS"], encoding="utf-8") as f:
        hosts = json.load(f)
    rules = os.environ["QUV_WEB_RESOLVER_RULES"].split(",")
    check("hosts.json and the resolver rules name the site's hosts",
          hosts["cinemaHosts"] == list(CINEMA_HOSTS) and hosts["signInHosts"] == list(SIGN_IN_HOSTS)
          and rules == ["MAP %s 127.0.0.1:%d" % (h, https_port) for h in CINEMA_HOSTS + SIGN_IN_HOSTS]
          + ["MAP * ~NOTFOUND"], (hosts, rules))
    with socket.create_connection(("127.0.0.1", https_port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname=primary) as tls:
            presented = tls.getpeercert(binary_form=True)
    key = subprocess.run(["openssl", "x509", "-inform", "DER", "-noout", "-pubkey"], input=presented,
                         stdout=subprocess.PIPE, check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key,
                         stdout=subprocess.PIPE, check=True).stdout
    pin = base64.b64encode(hashlib.sha256(der).digest()).decode()
    check("QUV_WEB_SERVER_SPKI pins the key the HTTPS listener presents", os.environ["QUV_WEB_SERVER_SPKI"] == pin)

    for host in CINEMA_HOSTS:
        status, headers, body = https(https_port, context, host, "GET", "/")
        text = body.decode("utf-8")
        check("cinema home page on %s over HTTPS, trusted through ca.pem" % host,
              status == 200 and header(headers, "Content-Type") == "text/html; charset=utf-8"
              and header(headers, "Set-Cookie") == "quv_session=abc; Path=/; Secure"
              and "<title>Кинозал — Главная</title>" in text
              and all('<a href="%s">' % p in text for p in ("/", "/feed", "/calendar", "/mine", "/torrents", "/cabinet"))
              and '<nav class="side">' in text and '<nav class="tabbar" style="display:none">' in text
              and '<div class="side-conn">Связь: ' in text and '<meta name="theme-color" content="#182b52">' in text
              and '<form class="entry-form' in text and 'name="link"' in text, (status, headers, text[:300]))
    status, headers, _ = https(https_port, context, primary, "GET", "/", headers={"Cookie": "quv_session=abc"})
    check("the home page keeps a session it sees", status == 200 and header(headers, "Set-Cookie") is None, headers)

    pages = [("/feed", 200, "Кинозал — Лента"), ("/t/5", 200, "Кинозал — Фильм 5"), ("/watch/5", 200, "Кинозал — Плеер"),
             ("/search", 200, "Кинозал — Поиск"), ("/windows", 200, "Кинозал — Приложение для Windows"),
             ("/hang?after=100", 200, "Кинозал — Зависание"), ("/nope", 404, "Кинозал — Нет такой страницы")]
    got = [(p, https(https_port, context, primary, "GET", p)) for p, _, _ in pages]
    check("cinema pages answer with their titles",
          all(r[0] == s and ("<title>%s</title>" % t) in r[2].decode("utf-8") for (_, s, t), (_, r) in zip(pages, got)),
          [(p, r[0]) for p, r in got])

    downloads = [("/files/5.torrent", "application/x-bittorrent", 'attachment; filename="title-5.torrent"', b"d8:announce"),
                 ("/files/5.zip", "application/zip", 'attachment; filename="title-5.zip"', b"PK\x05\x06")]
    for path, kind, disposition, start in downloads:
        status, headers, body = https(https_port, context, primary, "GET", path)
        check("download %s" % path, status == 200 and header(headers, "Content-Type") == kind
              and header(headers, "Content-Disposition") == disposition and body.startswith(start), (status, headers))
    try:
        https(https_port, context, primary, "GET", "/files/5.torrent?cut=1")
        cut = False
    except http.client.IncompleteRead:
        cut = True
    check("a cut download breaks off", cut)

    json_headers = {"Content-Type": "application/json"}
    follow = json.loads(https(https_port, context, primary, "GET", "/api/follow")[2])
    check("GET /api/follow gives the follows, bad entries included",
          follow == {"items": [{"titleId": 1}, {"titleId": 42}, {"titleId": 0}, {"titleId": "x"}]}, follow)
    steps = [({"titleId": 7, "on": True}, 200, [1, 42, 0, "x", 7]),
             ({"titleId": 42, "on": False}, 200, [1, 0, "x", 7]),
             ({"titleId": 7, "on": True}, 200, [1, 0, "x", 7]),
             ({"titleId": "7", "on": True}, 400, [1, 0, "x", 7]),
             ({"titleId": 7}, 400, [1, 0, "x", 7])]
    for change, want_status, want_ids in steps:
        status, _, body = https(https_port, context, primary, "POST", "/api/follow", json.dumps(change), json_headers)
        ids = [item["titleId"] for item in json.loads(https(https_port, context, primary, "GET", "/api/follow")[2])["items"]]
        check("POST /api/follow %s" % json.dumps(change), status == want_status and ids == want_ids
              and json.loads(body)["ok"] is (status == 200), (status, body, ids))
    posted = [line for line in log_lines(folder) if line["method"] == "POST" and line["path"] == "/api/follow"]
    check("the log shows the follow request's host, path and body",
          posted[0]["host"].split(":")[0] == primary and posted[0]["site"] == "cinema" and posted[0]["tls"] is True
          and posted[0]["body"] == {"titleId": 7, "on": True}, posted[0])

    write_scenario(folder, {"rules": [{"host": primary, "path": "/api/follow", "json": {"items": [{"titleId": 9}]}}]})
    ruled = json.loads(https(https_port, context, primary, "GET", "/api/follow")[2])
    write_scenario(folder, {})
    check("a scenario rule wins over the site", ruled == {"items": [{"titleId": 9}]}, ruled)

    status, headers, body = https(https_port, context, CINEMA_HOSTS[1], "POST", "/api/auth/logout",
                                  "", {"Cookie": "quv_session=abc"})
    check("logout expires the session cookie", status == 200 and json.loads(body) == {"ok": True}
          and header(headers, "Set-Cookie") == "quv_session=; Max-Age=0; Path=/", (status, headers))

    before = len(log_lines(folder))
    answers = [https(https_port, context, primary, "POST", "/api/push/" + op, "{}", json_headers)
               for op in ("subscribe", "unsubscribe")]
    logged = [(line["host"].split(":")[0], line["method"], line["path"]) for line in log_lines(folder)[before:]]
    check("push endpoints answer and are logged",
          all(a[0] == 200 and json.loads(a[2]) == {"ok": True} for a in answers)
          and logged == [(primary, "POST", "/api/push/subscribe"), (primary, "POST", "/api/push/unsubscribe")], logged)

    for host in SIGN_IN_HOSTS:
        status, _, body = https(https_port, context, host, "GET", "/login")
        check("sign-in page on %s" % host, status == 200 and b'<form method="post" action="/login">' in body, status)
    status, headers, _ = get(http_port, "/", host=primary)
    check("plain HTTP to a cinema host is not the site", status == 404
          and headers.get("content-type") == "application/json", status)

    with socket.create_connection(("127.0.0.1", https_port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname=primary) as tls:
            tls.sendall(b"GET /slow HTTP/1.1\r\nHost: " + primary.encode() + b"\r\n\r\n")
            reply, deadline = b"", time.monotonic() + 1
            while time.monotonic() < deadline:
                reply += tls.recv(65536)
    head, _, body = reply.partition(b"\r\n\r\n")
    page, _, drip = body.rpartition(b"<!-- ")
    check("/slow sends part of a page, then more and more, and never ends it",
          head.startswith(b"HTTP/1.1 200 ") and b"content-length" not in head.lower()
          and b"<title>" in page and b"</html>" not in body and len(drip) >= 3 and drip == b"x" * len(drip),
          (head, body[-40:]))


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

    check_cinema(folder, http_port, https_port, context)
    check_releases(folder, http_port)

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
