// The libcurl pieces the collector's two HTTP clients share (the loopback client of the game's
// service and the site's HTTPS exchange). POSIX only; included by the _posix sources of those
// clients.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace cv::platform::libcurl {

// libcurl's global set-up is not thread-safe in older releases; done once per process.
void initOnce();

// Sets, on a freshly reset handle, what every request of the collector has: the URL, the one
// protocol allowed, no signals, the whole request and its connection bounded by `limitMs`, no
// proxy whatever the environment says, and no redirect followed (a redirect is the answer
// itself). False when an option did not take.
bool setCommonOptions(CURL* h, const std::string& url, const char* protocol, long limitMs);

// Where an answer's body goes: at most one byte more than `limit` is kept, then the transfer is
// aborted, so an oversized body is refused while it is read, never read to its end.
struct boundedBody {
    std::string* body;
    std::size_t limit;
};
// Sets the handle's write callback to fill `sink`.
bool readBodyInto(CURL* h, boundedBody* sink);

}  // namespace cv::platform::libcurl
