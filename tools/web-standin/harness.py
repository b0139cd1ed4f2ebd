#!/usr/bin/env python3
"""Runs a command next to a fresh web stand-in (server.py) with throw-away certificates.

    harness.py [--https-port N] -- COMMAND [ARGS...]

See docs/web-standin.md.
"""

import base64
import hashlib
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from cinema import CINEMA_HOSTS, SIGN_IN_HOSTS  # noqa: E402

# A wildcard does not cover the bare name under it, so the cinema's primary host is named itself.
SERVER_NAMES = ["DNS:localhost", "DNS:*.quv.example", "DNS:quv.example", "DNS:*.quvnet.example",
                "DNS:quvnet.example", "DNS:*.quv-cinema.example"]
SERVER_NAMES += ["DNS:" + h for h in CINEMA_HOSTS + SIGN_IN_HOSTS if "DNS:" + h not in SERVER_NAMES]
SERVER_NAMES += ["IP:127.0.0.1", "IP:::1"]

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
[dn]
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = %s
[self_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = %s
""" % (", ".join(SERVER_NAMES), ", ".join(SERVER_NAMES))


class Failure(Exception):
    pass


def openssl(folder, *args):
    done = subprocess.run(["openssl", *args], cwd=folder, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise Failure("openssl %s failed:\n%s" % (args[0], done.stdout.decode(errors="replace")))


def make_certificates(folder):
    with open(os.path.join(folder, "openssl.cnf"), "w") as f:
        f.write(OPENSSL_CONFIG)
    # RSA rather than EC: every TLS stack a Windows client may sit on accepts it.
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
            "-subj", "/CN=Quv web stand-in CA", "-config", "openssl.cnf", "-extensions", "ca_ext",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl(folder, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
            "-config", "openssl.cnf", "-keyout", "server.key", "-out", "server.csr")
    openssl(folder, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-set_serial", "0x%x" % secrets.randbits(63), "-days", "1",
            "-extfile", "openssl.cnf", "-extensions", "server_ext", "-out", "server.pem")
    # The same names as server.pem: its one flaw is an issuer nobody trusts.
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
            "-subj", "/CN=localhost", "-config", "openssl.cnf", "-extensions", "self_ext",
            "-keyout", "selfsigned.key", "-out", "selfsigned.pem")
    os.remove(os.path.join(folder, "server.csr"))


def public_key_pin(folder):
    """Base64 SHA-256 of server.pem's public key, the form Chromium's
    --ignore-certificate-errors-spki-list takes."""
    openssl(folder, "x509", "-in", "server.pem", "-noout", "-pubkey", "-out", "server.pub")
    openssl(folder, "pkey", "-pubin", "-in", "server.pub", "-outform", "DER", "-out", "server.pub.der")
    with open(os.path.join(folder, "server.pub.der"), "rb") as f:
        der = f.read()
    for name in ("server.pub", "server.pub.der"):
        os.remove(os.path.join(folder, name))
    return base64.b64encode(hashlib.sha256(der).digest()).decode("ascii")


def resolver_rules(https_port):
    """Chromium --host-resolver-rules that send the cinema and sign-in hosts to the HTTPS listener
    and leave every other name unresolved."""
    rules = ["MAP %s 127.0.0.1:%d" % (h, https_port) for h in CINEMA_HOSTS + SIGN_IN_HOSTS]
    return ",".join(rules + ["MAP * ~NOTFOUND"])


def stop(server):
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def start_server(folder, https_port):
    """Starts server.py; returns (process, ports) or raises Failure with the reason."""
    ready_path = os.path.join(folder, "ready.json")
    with open(os.path.join(folder, "server.out"), "ab") as out:
        server = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "server.py"), "--dir", folder,
             "--http-port", "0", "--https-port", str(https_port),
             "--silent-port", "0", "--tls-silent-port", "0",
             "--https-selfsigned-port", "0", "--tls-record-port", "0"],
            stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(ready_path):
            with open(ready_path, encoding="utf-8") as f:
                return server, json.load(f)
        if server.poll() is not None:
            break
        time.sleep(0.05)
    stop(server)
    with open(os.path.join(folder, "server.out"), encoding="utf-8", errors="replace") as f:
        said = f.read().strip()
    raise Failure("the web stand-in did not start (exit %s): %s" % (server.returncode, said or "no output"))


def parse_args(argv):
    https_port = None
    i = 0
    while i < len(argv) and argv[i] != "--":
        if argv[i] == "--https-port" and i + 1 < len(argv):
            https_port = int(argv[i + 1])
            i += 2
        elif argv[i].startswith("--https-port="):
            https_port = int(argv[i].split("=", 1)[1])
            i += 1
        else:
            break
    if i < len(argv) and argv[i] == "--":
        i += 1
    if i >= len(argv):
        raise ValueError("no command")
    return https_port, argv[i:]


def main():
    try:
        https_port, command = parse_args(sys.argv[1:])
    except ValueError as e:
        sys.stderr.write("harness.py: %s\nusage: harness.py [--https-port N] -- COMMAND [ARGS...]\n" % e)
        return 2

    folder = os.path.abspath(tempfile.mkdtemp(prefix="quv-web-"))
    keep = os.environ.get("QUV_WEB_KEEP") == "1"
    server = None
    try:
        try:
            make_certificates(folder)
            pin = public_key_pin(folder)
            if https_port is None:
                # 443 lets clients use plain https:// addresses; when taken or not allowed, any port.
                try:
                    server, ports = start_server(folder, 443)
                except Failure:
                    server, ports = start_server(folder, 0)
            else:
                server, ports = start_server(folder, https_port)
        except (Failure, OSError) as e:
            sys.stderr.write("harness.py: %s\n" % e)
            return 3

        # The run's service hosts in the program's own hosts-file form: the main road by address,
        # the direct road by name, both this machine.
        hosts = os.path.join(folder, "hosts.json")
        with open(hosts, "w", encoding="utf-8") as f:
            json.dump({"serviceDomains": ["127.0.0.1", "quvnet.example", "quv-cinema.example",
                                          "quvapp.example"],
                       "directApiHost": "localhost",
                       "cinemaHosts": list(CINEMA_HOSTS), "signInHosts": list(SIGN_IN_HOSTS)}, f)
        env = dict(os.environ)
        env.update({"QUV_WEB_DIR": folder,
                    "QUV_WEB_HOSTS": hosts,
                    "QUV_WEB_HTTP_PORT": str(ports["http"]),
                    "QUV_WEB_HTTPS_PORT": str(ports["https"]),
                    "QUV_WEB_SILENT_PORT": str(ports["silent"]),
                    "QUV_WEB_TLS_SILENT_PORT": str(ports["tlsSilent"]),
                    "QUV_WEB_HTTPS_SELFSIGNED_PORT": str(ports["httpsSelfSigned"]),
                    "QUV_WEB_TLS_RECORD_PORT": str(ports["tlsRecord"]),
                    "QUV_WEB_SERVER_SPKI": pin,
                    "QUV_WEB_RESOLVER_RULES": resolver_rules(ports["https"])})
        try:
            child = subprocess.Popen(command, env=env)
        except OSError as e:
            sys.stderr.write("harness.py: cannot run %s: %s\n" % (command[0], e))
            return 127
        while True:
            try:
                code = child.wait()
                break
            except KeyboardInterrupt:
                continue  # the terminal interrupts the command too; wait for it to finish
        return code if code >= 0 else 128 - code
    finally:
        if server is not None:
            stop(server)
        if keep:
            sys.stderr.write("harness.py: kept %s\n" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
