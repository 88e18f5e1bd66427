// A road of PinnedSocketRoadsTest.cpp for a 32-bit program (built by the test with gcc -m32):
// the kernel runs no cgroup program for the socket options of a 32-bit system call, so this
// program's binding to an interface is made as it asks, where a 64-bit program's would be taken
// and ignored.
//
//   socketroads32 ROAD KIND HOST PORT DEVICE ORDER
//
// KIND is "udp" or "tcp"; ORDER is "connect-bind" (connects, binds to DEVICE, sends with send())
// or "bind-sendto" (a datagram socket bound to DEVICE, sent with sendto()). Prints, as the
// script's roads do, "ROAD sent N refused M" or "ROAD failed ERROR", then "ROAD done".
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

enum { kRounds = 3, kTimeoutSeconds = 3, kPauseMicroseconds = 50000 };

int main(int argc, char** argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: socketroads32 ROAD KIND HOST PORT DEVICE ORDER\n");
        return 2;
    }
    const char* road = argv[1];
    const int tcp = strcmp(argv[2], "tcp") == 0;
    const char* device = argv[5];
    const int connectFirst = strcmp(argv[6], "connect-bind") == 0;

    struct sockaddr_storage target;
    socklen_t targetLength;
    memset(&target, 0, sizeof target);
    struct sockaddr_in* v4 = (struct sockaddr_in*)&target;
    struct sockaddr_in6* v6 = (struct sockaddr_in6*)&target;
    if (inet_pton(AF_INET, argv[3], &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((unsigned short)atoi(argv[4]));
        targetLength = sizeof *v4;
    } else if (inet_pton(AF_INET6, argv[3], &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((unsigned short)atoi(argv[4]));
        targetLength = sizeof *v6;
    } else {
        fprintf(stderr, "not an address: %s\n", argv[3]);
        return 2;
    }

    const int s = socket(target.ss_family, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    const struct timeval timeout = {kTimeoutSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connectFirst && connect(s, (const struct sockaddr*)&target, targetLength) != 0) {
        printf("%s failed %s\n%s done\n", road, strerror(errno), road);
        return 0;
    }
    if (setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device, (socklen_t)strlen(device)) != 0) {
        printf("%s failed binding: %s\n%s done\n", road, strerror(errno), road);
        return 0;
    }
    int sent = 0, refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        const ssize_t written = connectFirst ? send(s, "x", 1, MSG_NOSIGNAL)
                                             : sendto(s, "x", 1, 0, (const struct sockaddr*)&target, targetLength);
        if (written == 1)
            ++sent;
        else
            ++refused;
        usleep(kPauseMicroseconds);
    }
    printf("%s sent %d refused %d\n%s done\n", road, sent, refused, road);
    return 0;
}
