#!/usr/bin/python3
"""Small network peers for the flow source's tests.

serve LOG PORT...      echo servers on every address, TCP and UDP, on each port; each
                       connection or datagram writes "tcp|udp PORT PEERADDRESS" to LOG; a
                       datagram beginning "port?" is answered with the port it came from
http LOG PORT [CERT KEY]
                       an HTTP (with CERT and KEY: HTTPS) server on every IPv4 address
                       answering "served"; each request writes "http PORT PEERADDRESS HOST PATH"
udp-serve LOG PORT [ADDRESS]
                       a UDP echo server on ADDRESS (default every IPv4 address); each
                       datagram writes "udp PORT PEERADDRESS ADDRESS"
split HOST PORT FIRST SECOND
                       connects, sends FIRST, waits, sends SECOND, prints what comes back
tcp HOST PORT TEXT     connects, sends TEXT, half-closes, prints what comes back
                       ("reset" when the connection is reset, "refused", "timeout")
udp HOST PORT TEXT [SECONDS]
                       sends one datagram, prints the reply and the address it came from
                       ("timeout" when none comes within SECONDS, default 5)
udp-connected HOST PORT TEXT
                       the same from a connected socket, as resolvers and QUIC clients send:
                       prints the reply, "refused" (an ICMP port-unreachable came) or "timeout"
udp-port HOST PORT TEXT
                       asks the server from a connected socket which port its datagram came
                       from: prints "own port" when it is the socket's own, else "port N"
dns HOST PORT NAME     asks HOST for NAME's A record from a connected socket: prints
                       "rcode N", "refused" or "timeout"
question HOST PORT HEX sends the DNS message HEX (its bytes in hexadecimal, any shape) from a
                       connected socket: prints "rcode N" for an answer to it, "refused" or
                       "timeout"
"""
import socket
import struct
import sys
import threading


def log_line(path, line):
    with open(path, "a") as f:
        f.write(line + "\n")


def serve_tcp(listener, port, path):
    while True:
        conn, peer = listener.accept()
        log_line(path, "tcp %d %s" % (port, peer[0]))

        def echo(c=conn):
            with c:
                while True:
                    data = c.recv(65536)
                    if not data:
                        break
                    c.sendall(data)
        threading.Thread(target=echo, daemon=True).start()


def serve_udp(sock, port, path, label=""):
    while True:
        data, peer = sock.recvfrom(65536)
        log_line(path, "udp %d %s%s" % (port, peer[0], label))
        sock.sendto(str(peer[1]).encode() if data.startswith(b"port?") else data, peer)


def serve(path, ports):
    threads = []
    for port in ports:
        for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
            t = socket.socket(family, socket.SOCK_STREAM)
            t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                t.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            t.bind((address, port))
            t.listen(64)
            u = socket.socket(family, socket.SOCK_DGRAM)
            if family == socket.AF_INET6:
                u.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            u.bind((address, port))
            threads.append(threading.Thread(target=serve_tcp, args=(t, port, path), daemon=True))
            threads.append(threading.Thread(target=serve_udp, args=(u, port, path), daemon=True))
    for t in threads:
        t.start()
    print("ready", flush=True)
    threading.Event().wait()


def http(path, port, cert=None, key=None):
    import http.server
    import ssl

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            log_line(path, "http %d %s %s %s" % (port, self.client_address[0], self.headers.get("Host", ""), self.path))
            body = b"served"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("0.0.0.0", port), Handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


def udp_serve(path, port, address="0.0.0.0"):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((address, port))
    print("ready", flush=True)
    serve_udp(u, port, path, " " + address)


def split(host, port, first, second):
    import time
    s = socket.socket(family_of(host), socket.SOCK_STREAM)
    s.settimeout(10)
    try:
        s.connect((host, port))
        s.sendall(first.encode().decode("unicode_escape").encode())
        time.sleep(0.3)
        s.sendall(second.encode().decode("unicode_escape").encode())
        reply = b""
        while b"served" not in reply:
            data = s.recv(65536)
            if not data:
                break
            reply += data
        print("served" if b"served" in reply else "no answer")
    except (ConnectionResetError, socket.timeout) as error:
        print(type(error).__name__)


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def tcp(host, port, text):
    s = socket.socket(family_of(host), socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect((host, port))
        s.sendall(text.encode())
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            data = s.recv(65536)
            if not data:
                break
            reply += data
        print(reply.decode())
    except ConnectionResetError:
        print("reset")
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("timeout")


def udp(host, port, text, seconds=5):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.settimeout(seconds)
    s.sendto(text.encode(), (host, port))
    try:
        data, peer = s.recvfrom(65536)
        print("%s from %s %d" % (data.decode(), peer[0], peer[1]))
    except socket.timeout:
        print("timeout")


def udp_connected(host, port, text, seconds=5):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.settimeout(seconds)
    s.connect((host, port))
    try:
        s.send(text.encode())
        print(s.recv(65536).decode())
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("timeout")


def udp_port(host, port, text, seconds=5):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.settimeout(seconds)
    s.connect((host, port))
    try:
        s.send(b"port?" + text.encode())
        seen = int(s.recv(65536).decode())
        print("own port" if seen == s.getsockname()[1] else "port %d" % seen)
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("timeout")


def dns(host, port, name, seconds=5):
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    query = struct.pack("!HHHHHH", 0x5A17, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", 1, 1)
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.settimeout(seconds)
    s.connect((host, port))
    try:
        s.send(query)
        reply = s.recv(65536)
        same = reply[:2] == query[:2] and reply[12:12 + len(question)] == question
        print("rcode %d" % (reply[3] & 0x0F) if same else "a foreign reply")
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("timeout")


def question(host, port, message, seconds=5):
    s = socket.socket(family_of(host), socket.SOCK_DGRAM)
    s.settimeout(seconds)
    s.connect((host, port))
    try:
        s.send(message)
        while True:
            reply = s.recv(65536)
            if reply[:2] == message[:2] and len(reply) >= 4 and reply[2] & 0x80:
                print("rcode %d" % (reply[3] & 0x0F))
                return
    except ConnectionRefusedError:
        print("refused")
    except socket.timeout:
        print("timeout")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "serve":
        serve(sys.argv[2], [int(p) for p in sys.argv[3:]])
    elif mode == "http":
        http(sys.argv[2], int(sys.argv[3]), *sys.argv[4:6])
    elif mode == "udp-serve":
        udp_serve(sys.argv[2], int(sys.argv[3]), *sys.argv[4:5])
    elif mode == "split":
        split(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif mode == "tcp":
        tcp(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif mode == "udp":
        udp(sys.argv[2], int(sys.argv[3]), sys.argv[4], *[float(s) for s in sys.argv[5:6]])
    elif mode == "udp-connected":
        udp_connected(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif mode == "udp-port":
        udp_port(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif mode == "dns":
        dns(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif mode == "question":
        question(sys.argv[2], int(sys.argv[3]), bytes.fromhex(sys.argv[4]))
