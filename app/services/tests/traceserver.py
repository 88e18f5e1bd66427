#!/usr/bin/env python3
"""A trace endpoint for the namespace tests: answers GET /cdn-cgi/trace over HTTPS with the
caller's address and a fixed country, and writes one line per request to its log.

Usage: traceserver.py ADDRESS PORT CERTIFICATE KEY COUNTRY LOG
Prints "ready" once it listens.
"""
import http.server
import ssl
import sys

address, port, certificate, key, country, log = sys.argv[1:7]


class Trace(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        peer = self.client_address[0]
        with open(log, "a") as out:
            out.write(f"{peer} {self.path} {self.headers.get('User-Agent', '-')}\n")
        body = f"fl=1\nh={self.headers.get('Host', '')}\nip={peer}\nts=0\nloc={country}\n".encode()
        self.send_response(200 if self.path == "/cdn-cgi/trace" else 404)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def log_message(self, *arguments):
        pass


server = http.server.ThreadingHTTPServer((address, int(port)), Trace)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()
