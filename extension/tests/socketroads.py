#!/usr/bin/python3
"""The roads by which a program comes to hold a socket, for the tests of pinned programs
(PinnedSocketRoadsTest.cpp). A road sends ROUNDS times a round and prints
"ROAD sent N refused M" each round (or "ROAD failed ERROR" where its socket could not be
made), and "ROAD done" at its end. HOST is the server's numeric address (IPv4 or IPv6); KIND is
"udp" or "tcp"; MODE is "send" (the socket is connected first) or "sendto".

older ROAD KIND HOST PORT DEVICE ORDER READY GO...
        makes a socket bound to DEVICE and connected ("bind-connect") or connected and then
        bound ("connect-bind"), creates READY, then sends one round as each GO file appears
inherit ROAD KIND HOST PORT MODE PROGRAM [WAIT]
        makes a socket and executes PROGRAM (an interpreter) on this script with it: "use"
use ROAD FD KIND HOST PORT MODE [WAIT]
        sends a round with the socket at FD
passed ROAD KIND HOST PORT MODE HELPER [WAIT]
        has HELPER (an interpreter) make a socket and hand it over a UNIX socket ("hand"),
        then sends a round with it
        With WAIT (seconds), a round waits after its first send until the socket carries a mark
        (one made elsewhere comes without: it was settled as the daemon placed the program, or
        as the program used it), at most WAIT, and says "ROAD tagged" or "ROAD never tagged".
hand FD KIND HOST PORT MODE
        makes a socket and hands it over the UNIX socket at FD
bound-after ROAD KIND HOST PORT DEVICE
        connects, binds the socket to DEVICE, sends a round
link-local ROAD ADDRESS DEVICE PORT
        sends a round of datagrams to the IPv6 link-local ADDRESS on DEVICE's link
unpinned LOG HOST HOST6 HTTP_PORT UDP_PORT
        every 0.2 s an HTTP request and a datagram to each address, answered; one line a round
        in LOG: "ok", or what failed
"""
import os
import socket
import subprocess
import sys
import time

ROUNDS = 3
TIMEOUT = 3


def family_of(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def kind_of(kind):
    return socket.SOCK_STREAM if kind == "tcp" else socket.SOCK_DGRAM


def bind_to(s, device):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())


def make(kind, host, port, mode):
    s = socket.socket(family_of(host), kind_of(kind))
    s.settimeout(TIMEOUT)
    if mode == "send":
        s.connect((host, int(port)))
    return s


def mark_of(s):
    return s.getsockopt(socket.SOL_SOCKET, socket.SO_MARK)


def send_round(road, s, mode, target, wait=None):
    sent = refused = 0
    for round_ in range(ROUNDS):
        try:
            if mode == "sendto":
                s.sendto(b"x", target)
            else:
                s.send(b"x")
            sent += 1
        except OSError:
            refused += 1
        time.sleep(0.05)
        if round_ == 0 and wait:
            deadline = time.monotonic() + float(wait)
            while mark_of(s) == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            print(f"{road} {'never tagged' if mark_of(s) == 0 else 'tagged'}", flush=True)
    print(f"{road} sent {sent} refused {refused}", flush=True)


def older(road, kind, host, port, device, order, ready, *goes):
    s = socket.socket(family_of(host), kind_of(kind))
    s.settimeout(TIMEOUT)
    target = (host, int(port))
    if order == "bind-connect":
        bind_to(s, device)
        s.connect(target)
    else:
        s.connect(target)
        bind_to(s, device)
    open(ready, "w").close()
    for go in goes:
        while not os.path.exists(go):
            time.sleep(0.02)
        send_round(road, s, "send", target)


def inherit(road, kind, host, port, mode, program, *wait):
    s = make(kind, host, port, mode)
    os.set_inheritable(s.fileno(), True)
    os.execv(program, [program, sys.argv[0], "use", road, str(s.fileno()), kind, host, port, mode, *wait])


def use(road, fd, kind, host, port, mode, wait=None):
    s = socket.socket(fileno=int(fd))
    s.settimeout(TIMEOUT)
    send_round(road, s, mode, (host, int(port)), wait)


def passed(road, kind, host, port, mode, helper, wait=None):
    ours, theirs = socket.socketpair()
    handing = subprocess.Popen([helper, sys.argv[0], "hand", str(theirs.fileno()), kind, host, port, mode],
                               pass_fds=[theirs.fileno()])
    _, fds, _, _ = socket.recv_fds(ours, 1, 1)
    handing.wait()
    s = socket.socket(fileno=fds[0])
    s.settimeout(TIMEOUT)
    send_round(road, s, mode, (host, int(port)), wait)


def hand(fd, kind, host, port, mode):
    link = socket.socket(fileno=int(fd))
    s = make(kind, host, port, mode)
    socket.send_fds(link, [b"x"], [s.fileno()])


def bound_after(road, kind, host, port, device):
    s = make(kind, host, port, "send")
    bind_to(s, device)
    send_round(road, s, "send", None)


def link_local(road, address, device, port):
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    send_round(road, s, "sendto", (address, int(port), 0, socket.if_nametoindex(device)))


def unpinned(log, host, host6, http_port, udp_port):
    while True:
        failed = []
        try:
            with socket.create_connection((host, int(http_port)), timeout=5) as s:
                s.sendall(b"GET /unpinned HTTP/1.0\r\nHost: unpinned.test\r\n\r\n")
                reply = b""
                while chunk := s.recv(4096):
                    reply += chunk
                if b"served" not in reply:
                    failed.append("http")
        except OSError as error:
            failed.append(f"http {error}")
        for address in (host, host6):
            try:
                with socket.socket(family_of(address), socket.SOCK_DGRAM) as s:
                    s.settimeout(5)
                    s.connect((address, int(udp_port)))
                    s.send(b"question")
                    if s.recv(64) != b"question":
                        failed.append(f"udp {address}")
            except OSError as error:
                failed.append(f"udp {address} {error}")
        with open(log, "a") as f:
            f.write((", ".join(failed) if failed else "ok") + "\n")
        time.sleep(0.2)


def main():
    command, arguments = sys.argv[1], sys.argv[2:]
    road = arguments[0] if arguments else ""
    try:
        {"older": older, "inherit": inherit, "use": use, "passed": passed, "hand": hand, "bound-after": bound_after,
         "link-local": link_local, "unpinned": unpinned}[command](*arguments)
    except OSError as error:
        print(f"{road} failed {error}", flush=True)
    if command not in ("hand", "inherit", "unpinned"):
        print(f"{road} done", flush=True)


if __name__ == "__main__":
    main()
