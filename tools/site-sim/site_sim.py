#!/usr/bin/env python3
"""A local stand-in for the site's member REST service, for tests and the demo.

HTTPS on a loopback port with a certificate from a CA made at start. See README.md beside this
file for the command line, the info file, the control file and the request log.
"""

import argparse
import hashlib
import http.server
import io
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

BUILD_RE = re.compile(r"2\.63\.0\.(0|[1-9][0-9]{0,5})")
SESSION_RE = re.compile(r"[0-9a-f]{16}")
MAX_REQUEST_BODY = 4 * 1024 * 1024
HANDSHAKE_SECONDS = 10


def read_kinds(path):
    """The collector's evidence table as exported by it: route -> kind, and the kinds whose
    acknowledgement names the digest of the body (every kind but the battle record)."""
    with open(path, "rb") as f:
        table = json.loads(f.read().decode("utf-8"))
    routes, companion = {}, set()
    for row in table["kinds"]:
        routes[row["route"]] = row["kind"]
        if row["server"] != "battle":
            companion.add(row["kind"])
    return routes, companion


def key_pattern(prefix):
    return re.compile(re.escape(prefix) + r"\.([1-9][0-9]{0,18})\.[0-9a-f]{64}")


def make_certificates(folder):
    """A fresh CA and a server certificate for localhost signed by it; returns the paths. Each CA
    has a name of its own: under Wine the CAs of earlier runs stay in the prefix's root store, and
    a chain built through an older CA of the same name fails verification."""
    ca_key = os.path.join(folder, "ca.key")
    ca_pem = os.path.join(folder, "ca.pem")
    key = os.path.join(folder, "server.key")
    csr = os.path.join(folder, "server.csr")
    pem = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=site-sim test CA " + os.urandom(8).hex(),
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w", encoding="ascii") as f:
        # WinHTTP under Wine matches DNS names only, so clients address the simulator as localhost.
        f.write("subjectAltName=DNS:localhost\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
        "-out", pem, "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


class Site:
    """What the simulator remembers: stored bodies, the control file and the request log."""

    def __init__(self, folder, key_prefix, kinds):
        self.folder = folder
        self.routes, self.companion = kinds
        self.key_re = key_pattern(key_prefix)
        self.control_path = os.path.join(folder, "control.json")
        self.log_path = os.path.join(folder, "requests.jsonl")
        self.lock = threading.Lock()
        self.stored = {}  # (session, kind) -> sha256 of the first body
        self.sequence = 0
        self.connections = 0

    def next_connection(self):
        """The ordinal of a new connection, as the request log names it."""
        with self.lock:
            self.connections += 1
            return self.connections

    def control(self):
        try:
            with open(self.control_path, "rb") as f:
                value = json.loads(f.read().decode("utf-8"))
        except FileNotFoundError:
            return {}
        except (OSError, ValueError) as e:
            print(f"site-sim: control file ignored: {e}", file=sys.stderr, flush=True)
            return {}
        return value if isinstance(value, dict) else {}

    def behaviour(self, kind):
        routes = self.control().get("routes", {})
        if not isinstance(routes, dict):
            return {}
        chosen = routes.get(kind, routes.get("*", {}))
        return chosen if isinstance(chosen, dict) else {}

    def log(self, entry):
        with self.lock:
            self.sequence += 1
            entry["seq"] = self.sequence
            line = json.dumps(entry, separators=(",", ":"), ensure_ascii=False) + "\n"
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)
                f.flush()

    def disposition(self, session, kind, digest):
        """"stored" for the first body of a session and kind, "duplicate" for the same bytes
        again, None for different bytes."""
        with self.lock:
            first = self.stored.get((session, kind))
            if first is None:
                self.stored[(session, kind)] = digest
                return "stored"
        return "duplicate" if first == digest else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, so clients can reuse their connection
    server_version = "site-sim"
    sys_version = ""

    def log_message(self, format, *args):  # the JSON lines log replaces the console log
        pass

    def setup(self):
        super().setup()
        self.connection_number = self.server.site.next_connection()
        self.answer_shape = {}  # the behaviour that shapes how the answer is written

    def do_GET(self):
        self.refuse_method()

    do_PUT = do_DELETE = do_PATCH = do_GET

    def refuse_method(self):
        self.drain()
        self.pending_record = (None, b"", {})
        self.answer_json(405, {"code": "cv_wt_method_not_allowed"}, {"Allow": "POST"})

    def drain(self):
        length = self.headers.get("Content-Length")
        if length and length.isdigit() and int(length) <= MAX_REQUEST_BODY:
            return self.rfile.read(int(length))
        return b""

    def do_POST(self):
        site = self.server.site
        length = self.headers.get("Content-Length", "")
        if not length.isdigit() or int(length) > MAX_REQUEST_BODY:
            self.close_connection = True
            self.pending_record = (None, b"", {})
            self.answer_json(411 if not length else 413, {"code": "cv_wt_body_length"})
            return
        body = self.rfile.read(int(length))
        self.connection.settimeout(None)  # an idle limit covers only the wait for a request

        kind = self.route_kind()
        behaviour = site.behaviour(kind) if kind else {}
        # Whether an earlier request came over this connection (the handler lives as long as
        # its connection).
        self.reused = getattr(self, "requests_here", 0) > 0
        self.requests_here = getattr(self, "requests_here", 0) + 1
        # The log entry is written before the answer leaves, so a client that has its answer
        # always finds its request in the log.
        self.pending_record = (kind, body, behaviour)
        self.answer_shape = behaviour
        status = self.respond(site, kind, body, behaviour)
        self.flush_record(status)
        if status != 0:
            self.after_answer(behaviour)

    def after_answer(self, behaviour):
        """What the site does with the connection once its answer is out."""
        linger = behaviour.get("close_after")
        if isinstance(linger, (int, float)) and not isinstance(linger, bool) and linger >= 0:
            # Closed without saying so in the answer; whatever the client sends meanwhile is
            # never read.
            time.sleep(linger)
            self.close_connection = True
            return
        idle = behaviour.get("idle_close")
        if isinstance(idle, (int, float)) and not isinstance(idle, bool) and idle > 0:
            self.connection.settimeout(idle)  # no next request in time: the connection is closed

    def route_kind(self):
        return self.server.site.routes.get(self.path)

    def respond(self, site, kind, body, behaviour):
        """Answers one POST and gives the status sent (0 when the connection was dropped)."""
        delay = behaviour.get("delay", 0)
        if isinstance(delay, (int, float)) and delay > 0:
            time.sleep(delay)
        if behaviour.get("drop") or (behaviour.get("drop_reused") and self.reused):
            self.flush_record(0)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return 0
        if kind is None:
            self.answer_json(404, {"code": "cv_wt_no_route"})
            return 404

        if "redirect" in behaviour:
            status = int(behaviour.get("status", 302))
            self.answer_raw(status, b"", {"Location": str(behaviour["redirect"])})
            return status

        refusal = self.check_request(site, body)
        if "status" in behaviour and int(behaviour["status"]) != 200:
            status = int(behaviour["status"])
            if "body" in behaviour:
                payload = str(behaviour["body"]).encode("utf-8")
            elif "code" in behaviour:
                payload = json.dumps({"code": behaviour["code"]}).encode("utf-8")
            else:
                payload = b""
            self.answer_raw(status, self.shaped(payload, behaviour), {}, behaviour)
            return status
        if refusal is not None:
            status, code = refusal
            self.answer_json(status, {"code": code})
            return status

        document = json.loads(body.decode("utf-8"))
        session = document["session_id"]
        digest = hashlib.sha256(body).hexdigest()
        disposition = site.disposition(session, kind, digest)
        self.pending_disposition = disposition
        if disposition is None:
            self.answer_json(409, {"code": "cv_wt_evidence_conflict"})
            return 409
        if behaviour.get("lose_answer"):
            # The body is stored, but the answer never reaches the client.
            self.flush_record(0)
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return 0

        if "body" in behaviour:
            payload = str(behaviour["body"]).encode("utf-8")
        elif behaviour.get("malformed"):
            payload = b'{"session_id":"' + session.encode("ascii") + b'","disposition":'
        else:
            ack = {"session_id": session, "disposition": disposition,
                   "ranking_eligible": False, "official_verified": False}
            if kind in site.companion:
                ack["evidence_sha256"] = digest
            ack.update(behaviour.get("ack_set", {}))
            for name in behaviour.get("ack_omit", []):
                ack.pop(name, None)
            payload = json.dumps(ack, separators=(",", ":")).encode("utf-8")
        self.answer_raw(200, self.shaped(payload, behaviour), {}, behaviour)
        return 200

    def check_request(self, site, body):
        """The site's own checks of headers, key form and body; None when all pass."""
        key = self.headers.get("X-CV-WT-Collector")
        if key is None:
            return 401, "cv_wt_missing_key"
        if not site.key_re.fullmatch(key):
            return 401, "cv_wt_invalid_key"
        expected = {"Content-Type": "application/json", "Accept": "application/json",
                    "Cache-Control": "no-store"}
        for name, value in expected.items():
            if self.headers.get(name) != value:
                return 400, "cv_wt_bad_header"
        build = self.headers.get("X-CV-WT-Game-Build", "")
        if not BUILD_RE.fullmatch(build):
            return 400, "cv_wt_unreviewed_build"
        try:
            document = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return 400, "cv_wt_invalid_json"
        if not isinstance(document, dict):
            return 400, "cv_wt_invalid_json"
        session = document.get("session_id")
        if not isinstance(session, str) or not SESSION_RE.fullmatch(session):
            return 400, "cv_wt_invalid_session"
        return None

    @staticmethod
    def shaped(payload, behaviour):
        """Pads the answer with trailing spaces to the asked size, so only its length differs."""
        size = behaviour.get("size")
        if isinstance(size, int) and size > len(payload):
            payload = payload + b" " * (size - len(payload))
        return payload

    def answer_json(self, status, value, headers=None):
        self.answer_raw(status, json.dumps(value).encode("utf-8"), headers or {})

    def flush_record(self, status):
        pending = getattr(self, "pending_record", None)
        if pending is not None:
            self.pending_record = None
            kind, body, behaviour = pending
            self.record(kind, body, status, behaviour)
            self.pending_disposition = None

    def answer_raw(self, status, payload, headers, behaviour=None):
        self.flush_record(status)
        behaviour = behaviour or {}
        shape = getattr(self, "answer_shape", {})
        piece = shape.get("trickle")
        trickled = isinstance(piece, int) and not isinstance(piece, bool) and piece > 0
        if trickled:
            # The whole answer, status line and headers included, is made first and then written
            # in pieces.
            wire, self.wfile = self.wfile, io.BytesIO()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers.items():
            self.send_header(name, value)
        if shape.get("connection_close"):
            self.send_header("Connection", "close")  # and the connection is closed after it
        chunked = bool(behaviour.get("chunked"))
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        try:
            if chunked:
                for start in range(0, len(payload), 4096):
                    part = payload[start:start + 4096]
                    self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.wfile.write(payload)
            self.wfile.flush()
            if trickled:
                whole, self.wfile = self.wfile.getvalue(), wire
                interval = shape.get("trickle_interval", 0.05)
                for start in range(0, len(whole), piece):
                    if start > 0 and isinstance(interval, (int, float)) and interval > 0:
                        time.sleep(interval)
                    self.wfile.write(whole[start:start + piece])
                    self.wfile.flush()
        except OSError:
            # A client that stops reading an oversized answer closes the connection.
            self.close_connection = True
            if trickled and isinstance(self.wfile, io.BytesIO):
                self.wfile = wire

    def record(self, kind, body, status, behaviour):
        headers = {}
        for name, value in self.headers.items():
            headers.setdefault(name, value)
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        self.server.site.log({
            "time": time.time(),
            "client_port": self.client_address[1],
            "connection": self.connection_number,
            "method": self.command,
            "path": self.path,
            "kind": kind,
            "headers": headers,
            "body": text,
            "body_sha256": hashlib.sha256(body).hexdigest(),
            "status": status,
            "disposition": getattr(self, "pending_disposition", None),
            "behaviour": behaviour,
        })


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # the server's TLS context, set before serving

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread: on the listening thread, one client
        # that connects and then stalls would hold up every other connection.
        try:
            request.settimeout(HANDSHAKE_SECONDS)
            secured = self.tls.wrap_socket(request, server_side=True)
            secured.settimeout(None)
        except (OSError, ValueError) as e:
            # Seldom part of a test and otherwise invisible: one line on stderr says why.
            print(f"site-sim: TLS handshake with {client_address[0]} failed: {e}", file=sys.stderr, flush=True)
            return
        try:
            self.RequestHandlerClass(secured, client_address, self)
        finally:
            try:
                secured.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            secured.close()

    def handle_error(self, request, client_address):
        pass  # dropped and cut connections are part of the tests


def main():
    parser = argparse.ArgumentParser(description="Local stand-in for the site's member REST service")
    parser.add_argument("--port", type=int, default=0, help="loopback port (0: any free port)")
    parser.add_argument("--state", help="folder for certificates, control file and log "
                                        "(default: a new temporary folder)")
    parser.add_argument("--key-prefix", default="cvwtmk", help="member key scheme prefix")
    parser.add_argument("--kinds", required=True,
                        help="the collector's evidence kinds (collector-inspect evidence-kinds)")
    parser.add_argument("--quiet", action="store_true", help="do not print the info line")
    parser.add_argument("--max-seconds", type=float, default=0,
                        help="exit after this many seconds (0: run until stopped)")
    args = parser.parse_args()

    try:
        kinds = read_kinds(args.kinds)
    except (OSError, ValueError, KeyError, TypeError) as e:
        parser.error(f"cannot read the evidence kinds {args.kinds}: {e}")
    folder = os.path.abspath(args.state or tempfile.mkdtemp(prefix="site-sim-"))
    os.makedirs(folder, mode=0o700, exist_ok=True)
    ca_pem, cert, key = make_certificates(folder)

    site = Site(folder, args.key_prefix, kinds)
    server = Server(("127.0.0.1", args.port), Handler)
    server.site = site
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    server.tls = context

    info = {"port": server.server_address[1], "ca": ca_pem, "state": folder,
            "control": site.control_path, "log": site.log_path,
            "base_url": f"https://localhost:{server.server_address[1]}"}
    # The info file appears whole (rename), so a reader never sees half of it.
    temporary = os.path.join(folder, "info.json.tmp")
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(info, f)
    os.replace(temporary, os.path.join(folder, "info.json"))
    if not args.quiet:
        print(json.dumps(info), flush=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Stops when the "stop" file appears, the state folder goes away, or the time is up.
    started = time.monotonic()
    stop_file = os.path.join(folder, "stop")
    try:
        while not os.path.exists(stop_file) and os.path.isdir(folder):
            if args.max_seconds and time.monotonic() - started > args.max_seconds:
                break
            time.sleep(0.1)
    except KeyboardInterrupt:
        pass
    server.shutdown()


if __name__ == "__main__":
    main()
