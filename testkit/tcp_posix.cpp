/*
 * Implements the loopback socket calls with poll for the time limits and blocking calls for the
 * transfer. A server listens, accepts, then receives and sends on the accepted handle, and closes
 * both handles itself.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testkit/tcp.h"

namespace cv::testkit::tcp {

handle listenLoopback(int port, int& bound) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return kNone;
    // Lets a test listen again on a port whose earlier connections are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 64) != 0) {
        ::close(s);
        return kNone;
    }
    // Reads the address back, because with port 0 the system picks the number only at bind.
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return s;
}

handle acceptWithin(handle listener, int ms) {
    pollfd p{static_cast<int>(listener), POLLIN, 0};
    // Covers both a timeout (0) and an error (-1); the caller gets kNone either way.
    if (::poll(&p, 1, ms) <= 0) return kNone;
    const int s = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return kNone;
    // Turns off Nagle's algorithm, so small replies go out without waiting for earlier data to be
    // acknowledged.
    const int yes = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return s;
}

int receiveWithin(handle s, char* buffer, int size, int ms) {
    pollfd p{static_cast<int>(s), POLLIN, 0};
    const int ready = ::poll(&p, 1, ms);
    if (ready == 0) return kTimedOut;
    if (ready < 0) return kFailed;
    const ssize_t n = ::recv(static_cast<int>(s), buffer, static_cast<std::size_t>(size), 0);
    if (n < 0) return kFailed;
    // Zero means the peer closed its side in order, which equals kClosed.
    return static_cast<int>(n);
}

bool sendAll(handle s, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an error return; otherwise SIGPIPE could end the whole
        // test process.
        const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send may take only part of the data, so the loop goes on with the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeSocket(handle s) {
    if (s != kNone) ::close(static_cast<int>(s));
}

}  // namespace cv::testkit::tcp
