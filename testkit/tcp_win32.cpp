/*
 * Implements the same socket calls on Winsock, with select for the time limits. Listening is the
 * step that starts Winsock, so it has to succeed before the other calls have a handle to work on.
 * Sockets travel as signed handles, which lets kNone stand for an invalid one.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "testkit/tcp.h"

namespace cv::testkit::tcp {

namespace {

bool startWinsock() {
    static std::once_flag once;
    static bool started = false;
    // Concurrent first callers wait here for one WSAStartup, and later callers reuse its result,
    // including a failure.
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

bool readable(SOCKET s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval t{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores the first argument. A timeout and a select error both give false, so
    // receiveWithin reports either as kTimedOut.
    return select(0, &set, nullptr, nullptr, &t) > 0;
}

}  // namespace

handle listenLoopback(int port, int& bound) {
    if (!startWinsock()) return kNone;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNone;
    // Refuse a second listener on the same port, as POSIX does without SO_REUSEPORT.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 64) != 0) {
        ::closesocket(s);
        return kNone;
    }
    int length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is converted from network byte order; for a requested port 0 it is the one the
    // system picked.
    bound = ntohs(address.sin_port);
    return static_cast<handle>(s);
}

handle acceptWithin(handle listener, int ms) {
    const SOCKET l = static_cast<SOCKET>(listener);
    if (!readable(l, ms)) return kNone;
    SOCKET s = ::accept(l, nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNone;
    BOOL yes = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    return static_cast<handle>(s);
}

int receiveWithin(handle s, char* buffer, int size, int ms) {
    const SOCKET c = static_cast<SOCKET>(s);
    if (!readable(c, ms)) return kTimedOut;
    const int n = ::recv(c, buffer, size, 0);
    if (n == SOCKET_ERROR) return kFailed;
    // A count of 0 means the peer closed in order and matches kClosed.
    return n;
}

bool sendAll(handle s, const char* data, std::size_t size) {
    while (size > 0) {
        // Winsock takes an int length, so the size is capped before the cast. If every send takes
        // its full chunk, 150000 bytes go out as 65536, 65536 and 18928.
        const int chunk = static_cast<int>(size > 65536 ? 65536 : size);
        const int n = ::send(static_cast<SOCKET>(s), data, chunk, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeSocket(handle s) {
    // kNone is skipped, so the result of a failed listen or accept can be passed here.
    if (s != kNone) ::closesocket(static_cast<SOCKET>(s));
}

}  // namespace cv::testkit::tcp
