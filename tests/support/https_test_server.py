#!/usr/bin/env python3
"""A local HTTPS server for tests: serves scripted answers on 127.0.0.1.

Usage:
    https_test_server.py --dir DIR [--port PORT]

DIR holds the server's files. On start the server makes, when missing, a test root CA
(DIR/ca.pem, DIR/ca.key) and a server certificate for 127.0.0.1 and localhost signed by
it (DIR/server.pem, DIR/server.key), with the openssl command; a client trusts the server
by trusting DIR/ca.pem. It then binds 127.0.0.1:PORT (0, the default, picks a free port)
and prints "PORT <number>" on a line of its own once it accepts connections. It runs
until it gets SIGTERM.

The answers come from DIR/routes.json, read again for every request, so a test can
change them while the server runs (write a new file and rename it over the old one):

    {"/path": {"status": 200,                      # default 200
               "headers": [["Location", "/next"]], # added to the answer
               "body_file": "body.bin",            # the body, relative to DIR; none: empty
               "gzip": false,                      # send the body gzip-compressed
               "fault": "none"}}                   # see below

Every answer carries Content-Length (of the body as sent). The faults:
    "stall_before_head"  read the request, then send nothing until the client hangs up
    "stall_in_body"      send the head and the first half of the body, then stall
    "close_in_body"      send the head and the first half of the body, then close
A path without a route gets 404 with an empty body. The query string is part of the path.

Each request is appended to DIR/requests.jsonl as one JSON line:
    {"method": "GET", "path": "/path", "version": "HTTP/1.1",
     "headers": [["Host", "127.0.0.1:1234"], ...]}

tests/support/https_test_server.h runs it from C++ tests (test::HttpsTestServer).
"""

import argparse
import gzip
import http.server
import json
import os
import select
import ssl
import subprocess
import sys
import threading

STALL_LIMIT_SECONDS = 120


def make_certificates(folder):
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, pem = os.path.join(folder, "server.key"), os.path.join(folder, "server.pem")
    if all(os.path.exists(p) for p in (ca_key, ca_pem, key, pem)):
        return pem, key

    def openssl(*args, stdin=None):
        subprocess.run(["openssl", *args], input=stdin, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj",
            "/CN=Dunel Test Root CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(folder, "server.csr")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(folder, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
            "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", extensions)
    return pem, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # The handshake runs on the connection's own thread, so that a client that
        # stalls or refuses the certificate holds up no other connection.
        self.request = self.server.tls.wrap_socket(self.request, server_side=True)
        super().setup()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.record_request()
        route = self.server.routes().get(self.path)
        if route is None:
            self.answer(404, [], b"")
            return
        body = b""
        if route.get("body_file"):
            with open(os.path.join(self.server.folder, route["body_file"]), "rb") as f:
                body = f.read()
        headers = [tuple(h) for h in route.get("headers", [])]
        if route.get("gzip"):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        fault = route.get("fault", "none")
        if fault == "stall_before_head":
            self.wait_for_hang_up()
            return
        if fault in ("stall_in_body", "close_in_body"):
            self.answer(route.get("status", 200), headers, body[: len(body) // 2], len(body))
            if fault == "stall_in_body":
                self.wait_for_hang_up()
            self.close_connection = True
            return
        self.answer(route.get("status", 200), headers, body)

    def record_request(self):
        line = json.dumps({"method": self.command, "path": self.path,
                           "version": self.request_version,
                           "headers": [[k, v] for k, v in self.headers.items()]})
        with self.server.log_lock, open(os.path.join(self.server.folder, "requests.jsonl"),
                                        "a") as log:
            log.write(line + "\n")

    def answer(self, status, headers, body, length=None):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def wait_for_hang_up(self):
        self.wfile.flush()
        try:
            while select.select([self.connection], [], [], STALL_LIMIT_SECONDS)[0]:
                if not self.connection.recv(4096):
                    break
        except (OSError, ssl.SSLError):
            pass
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder, port):
        self.folder = folder
        self.log_lock = threading.Lock()
        pem, key = make_certificates(folder)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(pem, key)
        super().__init__(("127.0.0.1", port), Handler)

    def routes(self):
        try:
            with open(os.path.join(self.folder, "routes.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def handle_error(self, request, client_address):
        # Refused handshakes and clients that hang up are part of the tests.
        pass


def main():
    parser = argparse.ArgumentParser(description="local HTTPS server for tests")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = Server(args.dir, args.port)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
