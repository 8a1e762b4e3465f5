#!/usr/bin/python3
"""HTTP(S) receiver that the webhook tests post to.

    webhook_receiver.py ADDRESS PORT LOG [CERT KEY]

HTTPS when CERT and KEY are given. Prints "ready" once listening. Appends
one JSON object per request to LOG, written before the answer goes out:
  {"method", "path", "headers": [[name, value], ...], "body", "body_b64"}
headers keep the order and repetitions the client sent.

The path picks the answer:
  /status/NNN  NNN, empty body
  /redirect    302 to /status/200
  /slow        200, then body bytes until the client goes away
  /hang        never answers
  anything     204
"""
import base64
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

from peer_log import Log


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None
    log = None

    def server_bind(self):
        # HTTPServer.server_bind resolves its own name: without a resolver
        # that costs seconds at every start.
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name = host
        self.server_port = port

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context is not None:
            # The handshake happens in the request's thread: a client that
            # connects and stays silent must not block everyone else.
            sock = self.context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # Clients that reject the certificate or hang up mid-body are part
        # of the tests; their tracebacks are noise.
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "quorix-test-receiver"
    sys_version = ""
    # HTTP/1.1 so that "Expect: 100-continue" gets its answer at once instead
    # of the client waiting a second before every larger body.
    protocol_version = "HTTP/1.1"

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        pass

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        body = self.read_body()
        self.server.log.write({
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"),
        })
        path = self.path.split("?", 1)[0]
        if path.startswith("/status/") and path[8:].isdigit():
            self.answer(int(path[8:]))
        elif path == "/redirect":
            self.answer(302, [("Location", "/status/200")])
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"x" * 16384
            try:
                while True:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(0.01)
            except OSError:
                return
        elif path == "/hang":
            while True:
                time.sleep(3600)
        else:
            self.answer(204)

    def answer(self, code, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if code >= 200 and code not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def main():
    if len(sys.argv) not in (4, 6):
        sys.exit("usage: webhook_receiver.py ADDRESS PORT LOG [CERT KEY]")
    address, port, logpath = sys.argv[1:4]
    Server.log = Log(logpath)
    if len(sys.argv) == 6:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        Server.context = context
    server = Server((address, int(port)), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
