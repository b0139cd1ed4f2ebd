#!/usr/bin/env python3
"""Stand-in for the service's web hosts: scripted HTTP/HTTPS answers, silent ports, a request log.

See docs/web-standin.md. Standard library only.
"""

import argparse
import hashlib
import http
import json
import os
import re
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import cinema

SUB_TOKEN = re.compile(r"/sub/([^/?#]+)")
SECRET_HEADERS = {"authorization", "proxy-authorization", "cookie"}
MATCH_KEYS = {"host", "method", "path", "pathPrefix", "port", "tls"}
ANSWER_KEYS = {"status", "headers", "body", "json", "bodyBytes", "delayMs", "drip"}
BODY_KEYS = ("body", "json", "bodyBytes")
IMAGE_SUFFIXES = (".png", ".webp", ".jpg", ".gif")
CHUNK = 64 * 1024
KEPT_BODY = 64 * 1024  # request bodies up to this size are kept for the answer (the cinema's follows)

DEFAULT_PROFILE = {
    "ok": True, "state": "active", "title": "Стенд", "until": "1790000000",
    "entrances": [{"id": "de-1", "tag": "🇩🇪 Германия ①", "node": "de", "path": "https", "up": True}],
    "xray": {"outbounds": [{"tag": "de-1", "protocol": "vless", "settings": {}}]},
}


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)  # 1x1, 8-bit RGBA
    pixels = zlib.compress(b"\x00\x00\x00\x00\x00")     # filter byte + one transparent pixel
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


PNG = tiny_png()


def redact(text):
    """Returns text with every /sub/ token masked, and the SHA-256 of the first one (or None)."""
    first = SUB_TOKEN.search(text)
    if not first:
        return text, None
    digest = hashlib.sha256(first.group(1).encode("utf-8", "surrogateescape")).hexdigest()
    return SUB_TOKEN.sub("/sub/***", text), digest


def bare_host(value):
    """Host header or rule host without port or IPv6 brackets, lower-cased."""
    if value is None:
        return None
    value = value.strip().lower()
    if value.startswith("["):
        end = value.find("]")
        return value[1:end] if end > 0 else value
    if value.count(":") == 1:
        return value.split(":", 1)[0]
    return value


class ScenarioError(Exception):
    pass


def check_rule(i, rule):
    where = "rules[%d]" % i
    if not isinstance(rule, dict):
        raise ScenarioError(where + " is not an object")
    unknown = set(rule) - MATCH_KEYS - ANSWER_KEYS - {"comment"}
    if unknown:
        # A misspelt key would otherwise widen the match or drop the answer silently.
        raise ScenarioError("%s: unknown key(s) %s" % (where, ", ".join(sorted(unknown))))
    for key in ("host", "method", "path", "pathPrefix", "body"):
        if key in rule and not isinstance(rule[key], str):
            raise ScenarioError("%s.%s must be a string" % (where, key))
    for key in ("tls", "drip"):
        if key in rule and not isinstance(rule[key], bool):
            raise ScenarioError("%s.%s must be true or false" % (where, key))
    for key in ("port", "bodyBytes", "delayMs"):
        if key in rule and (type(rule[key]) is not int or rule[key] < 0):
            raise ScenarioError("%s.%s must be a whole number >= 0" % (where, key))
    status = rule.get("status", 200)
    if type(status) is not int or not 100 <= status <= 999:
        raise ScenarioError("%s.status must be a number from 100 to 999" % where)
    if sum(key in rule for key in BODY_KEYS) > 1:
        raise ScenarioError("%s: give only one of body, json, bodyBytes" % where)
    headers = rule.get("headers", {})
    if not isinstance(headers, dict):
        raise ScenarioError("%s.headers must be an object" % where)
    for name, value in headers.items():
        values = value if isinstance(value, list) else [value]
        for v in values:
            if not isinstance(v, (str, int)) or isinstance(v, bool):
                raise ScenarioError("%s.headers.%s must be a string, a number or a list of them" % (where, name))
            if any(c in str(v) + name for c in "\r\n"):
                raise ScenarioError("%s.headers.%s holds a line break" % (where, name))


def load_scenario(folder):
    try:
        with open(os.path.join(folder, "scenario.json"), encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return {}
    except OSError as e:
        raise ScenarioError("scenario.json: %s" % e)
    try:
        scenario = json.loads(text) if text.strip() else {}
    except ValueError as e:
        raise ScenarioError("scenario.json: %s" % e)
    if not isinstance(scenario, dict):
        raise ScenarioError("scenario.json is not an object")
    unknown = set(scenario) - {"rules", "comment"}
    if unknown:
        raise ScenarioError("scenario.json: unknown key(s) %s" % ", ".join(sorted(unknown)))
    rules = scenario.get("rules", [])
    if not isinstance(rules, list):
        raise ScenarioError("scenario.json: rules is not a list")
    for i, rule in enumerate(rules):
        check_rule(i, rule)
    return scenario


def rule_matches(rule, req):
    if "host" in rule and bare_host(rule["host"]) != req["host"]:
        return False
    if "method" in rule and rule["method"].upper() != req["method"].upper():
        return False
    if "path" in rule and rule["path"] != req["path"]:
        return False
    if "pathPrefix" in rule and not req["path"].startswith(rule["pathPrefix"]):
        return False
    if "port" in rule and rule["port"] != req["port"]:
        return False
    if "tls" in rule and rule["tls"] != req["tls"]:
        return False
    return True


def default_answer(req):
    method, path = req["method"], req["path"]
    site = cinema.site_of(req["host"])
    if site and req["tls"]:
        if site == "cinema":
            return cinema.cinema_answer(method, path, req["query"], req["cookie"], req["body"])
        answer = cinema.sign_in_answer(method, path)
        if answer:
            return answer
    getlike = method in ("GET", "HEAD")
    if getlike and re.fullmatch(r"/sub/[^/]+", path):
        return {"json": DEFAULT_PROFILE}
    if getlike and path.startswith("/s/") and path.lower().endswith(IMAGE_SUFFIXES):
        return {"bytes": PNG, "headers": {"Content-Type": "image/png"}}
    if method == "POST" and path == "/api/app/v1/rel/upcoming":
        return {"json": {"ok": True, "items": []}}
    return {"status": 404, "json": {"ok": False, "msg": "нет такой страницы"}}


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        line = json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n"
        with self.lock, open(self.path, "a", encoding="utf-8") as f:
            f.write(line)


class ClientGone(Exception):
    pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quv-web-standin"
    timeout = 60  # a client that stalls mid-request must not pin a thread forever

    def __getattr__(self, name):
        # Any method, including unusual ones, goes through the same routing.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def log_request(self, code="-", size="-"):
        pass  # requests.log has the (redacted) record

    def log_message(self, format, *args):
        text, _ = redact(format % args)
        sys.stderr.write("%s %s\n" % (self.address_string(), text))

    def read_exact(self, n, kept):
        got = 0
        while got < n:
            part = self.rfile.read(min(CHUNK, n - got))
            if not part:
                raise ClientGone()
            got += len(part)
            if len(kept) + len(part) <= KEPT_BODY:
                kept += part
        return got

    def drain_body(self):
        """Reads the request body; returns its length and its bytes (None when it is too long to keep)."""
        kept = bytearray()
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            total = 0
            while True:
                line = self.rfile.readline(1024)
                if not line:
                    raise ClientGone()
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass  # trailers
                    break
                total += self.read_exact(size, kept)
                self.rfile.readline(16)
        else:
            length = self.headers.get("Content-Length")
            total = self.read_exact(int(length), kept) if length else 0
        return total, bytes(kept) if total <= KEPT_BODY else None

    def serve(self):
        self.close_connection = True
        method = self.command
        path = self.path.split("?", 1)[0]
        port = self.connection.getsockname()[1]
        tls = isinstance(self.connection, ssl.SSLSocket)
        body = None
        try:
            body_bytes, body = self.drain_body()
        except ValueError:
            body_bytes = None
        except (ClientGone, OSError):
            body_bytes = -1

        logged_path, token_hash = redact(self.path)
        entry = {"method": method, "path": logged_path}
        if token_hash:
            entry["tokenSha256"] = token_hash
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            value = "***" if name in SECRET_HEADERS else value
            headers[name] = headers[name] + ", " + value if name in headers else value
        host = bare_host(self.headers.get("Host"))
        entry.update({"host": self.headers.get("Host"), "port": port, "tls": tls,
                      "headers": headers, "bodyBytes": body_bytes if body_bytes is not None else 0})
        site = cinema.site_of(host)
        if site:
            entry["site"] = site
            if path == "/api/follow" and method == "POST" and site == "cinema":
                # What the site's follow button sent: titles and a flag, nothing secret.
                try:
                    entry["body"] = json.loads((body or b"").decode("utf-8"))
                except ValueError:
                    entry["body"] = None
        if method == "POST" and path == "/api/app/v1/rel/upcoming":
            # The ids the program asks about: titles the user follows, nothing secret.
            try:
                entry["body"] = json.loads((body or b"").decode("utf-8"))
            except ValueError:
                entry["body"] = None
        self.server.request_log.write(entry)
        if body_bytes is None:
            return self.answer({"status": 400, "json": {"ok": False, "msg": "bad request body"}}, method)
        if body_bytes < 0:
            return

        req = {"host": host, "method": method, "path": path, "port": port, "tls": tls,
               "query": self.path.partition("?")[2], "cookie": self.headers.get("Cookie"), "body": body}
        try:
            scenario = load_scenario(self.server.folder)
        except ScenarioError as e:
            # Answer loudly so a broken scenario cannot look like a passing one.
            self.log_message("%s", e)
            return self.answer({"status": 500, "headers": {"X-Standin-Error": "scenario"},
                                "json": {"ok": False, "msg": str(e)}}, method)
        for rule in scenario.get("rules", []):
            if rule_matches(rule, req):
                return self.answer(rule, method)
        return self.answer(default_answer(req), method)

    def answer(self, rule, method):
        status = rule.get("status", 200)
        content_type = None
        if "json" in rule:
            body = json.dumps(rule["json"], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
            content_type = "application/json"
            size = len(body)
        elif "body" in rule:
            body = rule["body"].encode("utf-8")
            size = len(body)
        elif "bodyBytes" in rule:
            body, size = None, rule["bodyBytes"]
        elif "bytes" in rule:  # the stand-in's own answers only; scenario rules cannot give it
            body = rule["bytes"]
            size = len(body)
        else:
            body, size = b"", 0

        drip = rule.get("drip", False)
        head = {"date": ("Date", [formatdate(usegmt=True)]),
                "server": ("Server", [self.server_version])}
        if content_type:
            head["content-type"] = ("Content-Type", [content_type])
        if not drip:
            head["content-length"] = ("Content-Length", [str(size)])
        head["connection"] = ("Connection", ["close"])
        for name, value in rule.get("headers", {}).items():
            head[name.lower()] = (name, [str(v) for v in (value if isinstance(value, list) else [value])])
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Status"
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        lines += ["%s: %s" % (name, v) for name, values in head.values() for v in values]

        delay = rule.get("delayMs", 0)
        if delay:
            time.sleep(delay / 1000)
        try:
            self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8"))
            if method != "HEAD":
                if body is None:
                    filler = b"x" * CHUNK
                    left = size
                    while left > 0:
                        self.wfile.write(filler[:min(CHUNK, left)])
                        left -= CHUNK
                else:
                    self.wfile.write(body)
            self.wfile.flush()
            # Dripping ends only when a write fails, i.e. the client has gone.
            while drip and method != "HEAD":
                time.sleep(0.1)
                self.wfile.write(b"x")
                self.wfile.flush()
        except OSError:
            pass


class WebServer(ThreadingHTTPServer):
    daemon_threads = True
    # socketserver's default backlog is 5: a burst of connections (a hundred races at once) would
    # have its SYNs dropped and retried a second later, as no real server does.
    request_queue_size = 256

    def __init__(self, address, family, folder, request_log, tls_context):
        self.address_family = family
        self.folder = folder
        self.request_log = request_log
        self.tls_context = tls_context
        super().__init__(address, Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # HTTPServer.server_bind would look up the host's name, which can stall without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def finish_request(self, request, client_address):
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        # The handshake runs here, in the connection's own thread, so a slow client stalls nobody.
        request.settimeout(30)
        try:
            tls = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("%s TLS handshake failed: %s\n" % (client_address[0], e))
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            try:
                tls.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            tls.close()

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, OSError):
            return  # clients hanging up are routine here
        super().handle_error(request, client_address)


class SilentHandler(socketserver.BaseRequestHandler):
    def handle(self):
        # Swallow whatever arrives and never answer; return once the client closes.
        try:
            while self.request.recv(CHUNK):
                pass
        except OSError:
            pass


class SilentServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class RecordingTlsHandler(socketserver.BaseRequestHandler):
    """Completes a TLS handshake, then counts every byte that arrives until the client closes.

    The handshake runs over memory buffers, so that bytes the client sent right behind its last
    handshake message are counted too, whatever they are (data or alerts)."""

    def handle(self):
        sock = self.request
        sock.settimeout(30)
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        names = []
        tls = self.server.tls_context_for(names).wrap_bio(incoming, outgoing, server_side=True)
        entry = {"port": sock.getsockname()[1], "handshake": False}
        after = 0
        try:
            while True:
                try:
                    tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    if outgoing.pending:
                        sock.sendall(outgoing.read())
                    data = sock.recv(CHUNK)
                    if not data:
                        raise ClientGone()
                    incoming.write(data)
            if outgoing.pending:
                sock.sendall(outgoing.read())  # the server's last flight, tickets included
            entry.update({"handshake": True, "serverName": names[0] if names else None,
                          "alpn": tls.selected_alpn_protocol(), "version": tls.version()})
            after = incoming.pending
            while True:
                data = sock.recv(CHUNK)
                if not data:
                    break
                after += len(data)
            entry["bytesAfterHandshake"] = after
        except (ClientGone, ssl.SSLError, OSError) as e:
            if entry["handshake"]:
                entry["bytesAfterHandshake"] = after
            else:
                entry["error"] = str(e) or type(e).__name__
        self.server.tls_log.write(entry)


class RecordingTlsServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, folder):
        self.folder = folder
        self.tls_log = RequestLog(os.path.join(folder, "tls.log"))
        super().__init__(address, RecordingTlsHandler)

    def tls_context_for(self, names):
        """A server context that notes the server name the client asked for into names."""
        context = server_tls_context(self.folder, "server", ["h2", "http/1.1"])

        def note(_socket, name, _context):
            names.append(name)
        context.sni_callback = note
        return context


def server_tls_context(folder, stem, alpn):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.set_alpn_protocols(alpn)
    try:
        context.load_cert_chain(os.path.join(folder, stem + ".pem"), os.path.join(folder, stem + ".key"))
    except (OSError, ssl.SSLError) as e:
        sys.stderr.write("cannot load %s.pem/%s.key from %s: %s\n" % (stem, stem, folder, e))
        sys.exit(2)
    return context


def listen(kind, port, make):
    try:
        return make(("127.0.0.1", port))
    except OSError as e:
        sys.stderr.write("cannot listen (%s) on 127.0.0.1:%d: %s\n" % (kind, port, e))
        sys.exit(2)


def main():
    parser = argparse.ArgumentParser(description="Stand-in for the service's web hosts.")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--http-port", type=int)
    parser.add_argument("--https-port", type=int)
    parser.add_argument("--silent-port", type=int)
    parser.add_argument("--tls-silent-port", type=int)
    parser.add_argument("--https-selfsigned-port", type=int)
    parser.add_argument("--tls-record-port", type=int)
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    os.makedirs(folder, exist_ok=True)
    ready_path = os.path.join(folder, "ready.json")
    try:
        os.remove(ready_path)  # a stale file must not announce this run
    except FileNotFoundError:
        pass
    request_log = RequestLog(os.path.join(folder, "requests.log"))

    tls_context = None
    if args.https_port is not None:
        tls_context = server_tls_context(folder, "server", ["http/1.1"])
    selfsigned_context = None
    if args.https_selfsigned_port is not None:
        selfsigned_context = server_tls_context(folder, "selfsigned", ["http/1.1"])

    servers, ready = [], {}
    for key, port, tls in (("http", args.http_port, None), ("https", args.https_port, tls_context),
                           ("httpsSelfSigned", args.https_selfsigned_port, selfsigned_context)):
        if port is None:
            continue
        server = listen(key, port, lambda a: WebServer(a, socket.AF_INET, folder, request_log, tls))
        ready[key] = server.server_address[1]
        servers.append(server)
        try:  # the IPv6 loopback is a convenience; without it IPv4 still serves
            servers.append(WebServer(("::1", ready[key]), socket.AF_INET6, folder, request_log, tls))
        except OSError as e:
            sys.stderr.write("no [::1]:%d for %s: %s\n" % (ready[key], key, e))
    for key, port in (("silent", args.silent_port), ("tlsSilent", args.tls_silent_port)):
        if port is None:
            continue
        server = listen(key, port, lambda a: SilentServer(a, SilentHandler))
        ready[key] = server.server_address[1]
        servers.append(server)
    if args.tls_record_port is not None:
        server_tls_context(folder, "server", [])  # a missing certificate fails at start, not later
        server = listen("tlsRecord", args.tls_record_port, lambda a: RecordingTlsServer(a, folder))
        ready["tlsRecord"] = server.server_address[1]
        servers.append(server)
    if not servers:
        parser.error("no listener asked for")

    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(ready_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(ready, f)
    os.replace(ready_path + ".tmp", ready_path)  # readers never see a half-written file
    sys.stderr.write("ready %s\n" % json.dumps(ready))
    sys.stderr.flush()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
