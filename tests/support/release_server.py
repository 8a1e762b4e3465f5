#!/usr/bin/python3
"""HTTPS release server for the self-update tests.

    release_server.py PORT ROOT CERT KEY

Listens on every address, IPv6 and IPv4, and prints "ready" once it does.
GET /redirect?to=URL answers 302 to URL; any other path is the file of that
name under ROOT (404 when there is none). Appends the path of each request
to ROOT/../requests.log.
"""
import http.server
import os
import socket
import socketserver
import ssl
import sys
import urllib.parse


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True
    context = None
    root = None

    def server_bind(self):
        # Both families on one socket; and no look-up of our own name, which
        # costs seconds without a resolver.
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        socketserver.TCPServer.server_bind(self)
        self.server_name = "release.test"
        self.server_port = self.server_address[1]

    def get_request(self):
        sock, addr = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.server.root, "..", "requests.log"), "a") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            return self.answer(302, b"", [("Location", target)])
        path = os.path.normpath(os.path.join(self.server.root, url.path.lstrip("/")))
        if not path.startswith(self.server.root) or not os.path.isfile(path):
            return self.answer(404, b"")
        with open(path, "rb") as f:
            self.answer(200, f.read())

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: release_server.py PORT ROOT CERT KEY")
    port, root, cert, key = sys.argv[1:]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    Server.context = context
    Server.root = os.path.realpath(root)
    server = Server(("::", int(port)), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
