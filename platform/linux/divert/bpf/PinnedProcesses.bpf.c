// Tells the kernel which processes run an app that a rule names, and tags their sockets before
// their first packet, so that the divert takes exactly their connections and the daemon learns
// a flow's owner from the socket alone.
//
// - On every exec a process is placed (docs/divert.md, "Which app a process is"), for its own
//   user's bundles only, and only while its effective user is its real one:
//   - a script, which the kernel runs through the interpreter of its "#!" line, by the script's
//     own file: the kernel has let go of it by the time this hook runs, but the release waits
//     on the process until it returns to user space, and is found there;
//   - else the executed file; a file and its folders (up to kMaxDepth levels, on its own file
//     system) are looked up by (device, inode, user) in `programs`, and by where each is (its
//     folder, the hash of its name, user) in `places`, both filled by the daemon: a file or
//     folder that took a bundle's place (renamed over it, made anew there) is the bundle;
//   - an interpreter or a dynamic loader (by `forms`, which the daemon fills from its table of
//     command forms) given arguments that may name a file: the file is a name the kernel cannot
//     resolve, so the process is undecided (below), but where its first argument names no file
//     (`sh -c`, `python3 -m`) or there is none, and where a launcher (env) starts it on the
//     script whose "#!" line named the launcher (`#!/usr/bin/env python3`): by the name it was
//     handed, that script's, placed at the exec before;
//   - else it stays pinned when it was pinned by a script, an interpreted file or an AppImage
//     (kSticky; an AppImage by the mark in its header, wherever in a bundle it lies): the
//     programs of no bundle such an app goes on to execute are its own work.
//   An undecided process is entered with the exec's number and the daemon is told in
//   `settling`; it answers in `settled`, and the answer is taken at the process's next socket or
//   exec (its children's too). Until then its sockets are tagged, and their records say they
//   await the daemon. A fork copies the parent's state; the last thread's exit forgets the
//   process.
// - Each IP socket a pinned or undecided process creates in the daemon's network namespace gets
//   the tag mark (which the divert's nftables table matches) and, a TCP or UDP one, an owner
//   record in its own storage (it lives and goes with the socket, so no other socket can push
//   it out); except that a TCP socket gets its tag only when it connects: a
//   listening socket and the connections it accepts carry none, so a pinned app's own server
//   answers its clients directly. A TCP socket is tagged as it connects when a pinned process
//   made it (its record says so, whoever connects it) or a pinned process connects it; by
//   connect(), by sendto() or sendmsg() with MSG_FASTOPEN and by connect() with
//   TCP_FASTOPEN_CONNECT alike (each passes the connect hook before a SYN is built).
// - A socket with the tag is never bound to one interface: the policy routing that takes the
//   divert's packets to the daemon cannot route a socket bound elsewhere (its packets would leave
//   by that interface), and the daemon's answers come back over lo. A binding asked for a tagged
//   socket is taken and changes nothing; one asked for a pinned process's TCP socket that is not
//   connected yet is kept aside and made when the socket listens (a server keeps its interface),
//   and dropped when it connects; one a socket had before it was tagged is dropped as it
//   connects or sends, and where that cannot be done (it needs a privilege the process lacks)
//   the connection or datagram is refused.
// - A socket that any other process bound to one interface (SO_BINDTODEVICE) before it connects
//   gets the exempt mark instead: it asked for that interface, and the divert would take it off
//   there (the app's own trace around the VPN is such a socket, and so is its name lookup).
//
// One object, its concerns in headers of their own, included in this order: the kernel's
// structures (PinnedKernel.h, declared with only the fields read, which libbpf relocates to the
// running kernel's layout) and the maps (PinnedMaps.h, laid out as PinnedLayout.h gives them,
// shared with the daemon); what an exec runs (PinnedExecFiles.h) and how its arguments name a
// file (PinnedCommandWalk.h); a process's entry as the programs take it (PinnedEntries.h); the
// processes followed through exec, fork and exit (PinnedExec.h); the open hook (PinnedOpen.h);
// the socket programs (PinnedSockets.h); what leaves by a device (PinnedEgress.h); and the owner
// query the daemon runs (PinnedOwnerQuery.h).
#include "PinnedKernel.h"
#include "PinnedMaps.h"

char LICENSE[] SEC("license") = "GPL";

#include "PinnedExecFiles.h"
#include "PinnedCommandWalk.h"
#include "PinnedEntries.h"
#include "PinnedExec.h"
#include "PinnedOpen.h"
#include "PinnedSockets.h"
#include "PinnedEgress.h"
#include "PinnedOwnerQuery.h"
