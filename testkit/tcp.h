// The few socket calls a local test server needs, on loopback only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cv::testkit::tcp {

using handle = std::intptr_t;
inline constexpr handle kNone = -1;

// A listening socket on 127.0.0.1:port (0 picks a free port); `bound` gets the port. kNone on failure.
handle listenLoopback(int port, int& bound);
// A connection accepted within `ms` milliseconds, else kNone.
handle acceptWithin(handle listener, int ms);

enum : int { kClosed = 0, kFailed = -1, kTimedOut = -2 };
// Bytes received (> 0), or kClosed, kFailed, kTimedOut after `ms` milliseconds.
int receiveWithin(handle s, char* buffer, int size, int ms);
bool sendAll(handle s, const char* data, std::size_t size);
void closeSocket(handle s);

}  // namespace cv::testkit::tcp
