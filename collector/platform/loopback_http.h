// Plain HTTP GET to the game's own web service on the loopback interface: libcurl on Linux,
// WinHTTP on Windows, behind this one header.
//
// Every request is bounded as a whole (connection, headers and body together) by the client's
// limit and by the caller's deadline, never goes through a proxy, never follows a redirect and
// refuses a body above kLoopbackBodyLimit while it is being read. The client keeps its
// connections alive between requests and may be used by several threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace cv::platform {

inline constexpr std::size_t kLoopbackBodyLimit = 262144;
inline constexpr Nanos kLoopbackRequestLimit = milliseconds(800);

// What the caller of a request decides: when it must end at the latest, and a stop request that
// makes outstanding requests fail quickly.
struct loopbackContext {
    const StopSignal* stop = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    bool stopped() const { return stop != nullptr && stop->stopRequested(); }
};

// A context that ends `remaining` from now (on the monotonic clock) or at `stop`.
loopbackContext loopbackContextFor(const StopSignal* stop, Nanos remaining);

// The platform's client; opaque outside its implementation.
struct loopbackClient;
struct loopbackClientDeleter {
    void operator()(loopbackClient* client) const;
};
using loopbackClientPtr = std::unique_ptr<loopbackClient, loopbackClientDeleter>;

// A client whose requests each last at most `limit`. Never null; a client that could not be set
// up fails every request.
loopbackClientPtr newLoopbackClient(Nanos limit = kLoopbackRequestLimit);

// Drops the connections kept alive for later requests. Requests still running are not affected.
void closeIdleConnections(loopbackClient& client);

// GET of an "http://" URL. True only when an answer with status exactly 200 arrived and its whole
// body, at most kLoopbackBodyLimit bytes, was read into `body` before the deadline.
bool loopbackGet(const loopbackContext& ctx, loopbackClient& client, const std::string& url, std::string& body);

// loopbackGet, then the whole body read as one JSON value into `out` (unknown members are the
// caller's to ignore). Every failure is just false.
bool loopbackGetJson(const loopbackContext& ctx, loopbackClient& client, const std::string& url, nlohmann::json& out);

}  // namespace cv::platform
