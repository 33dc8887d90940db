// One HTTPS POST to a site on the internet: libcurl on Linux, WinHTTP on Windows, behind this one
// header. The caller decides what the request says and what the answer means.
//
// A request never follows a redirect, never uses a proxy, verifies the certificate and the host
// name (TLS 1.2 at least), is bounded as a whole (connect, TLS, send and the answer) by the
// client's limit, and reads at most one byte more of the answer than the caller's bound. It has a
// connection of its own, opened for it and closed after its answer, so it never meets a
// connection the site has closed, and it goes on the wire once: a connection lost before the
// answer arrived fails the call rather than the request being sent again.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace cv::platform {

struct httpsHeader {
    std::string name;
    std::string value;
};

// What came back from one POST.
struct httpsAnswer {
    bool answered = false;  // a status line arrived
    int status = 0;
    std::string body;         // at most the bound + 1 bytes
    bool bodyFailed = false;  // reading the body failed (or it was cut at the bound)
};

// The platform's connection; opaque outside its implementation.
struct httpsClient;
struct httpsClientDeleter {
    void operator()(httpsClient* client) const;
};
using httpsClientPtr = std::unique_ptr<httpsClient, httpsClientDeleter>;

// A client whose requests each last at most `limit`. `caFile` names a PEM file of the only CAs to
// trust; empty means the system's trust store. Never null; a client that could not be set up (or
// was asked for something the platform cannot do, such as a CA file with WinHTTP) fails every
// request. One thread at a time.
httpsClientPtr newHttpsClient(const std::string& caFile, Nanos limit);

// POSTs `body` to the "https://" `url` with `headers` (which may hold a secret: nothing of them
// stays in the client after the call).
httpsAnswer httpsPost(httpsClient& client, std::string_view url, const std::vector<httpsHeader>& headers,
                      std::string_view body, std::size_t answerLimit);

}  // namespace cv::platform
