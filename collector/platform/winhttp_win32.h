// The WinHTTP pieces the collector's two HTTP clients share (the loopback client of the game's
// service and the site's HTTPS exchange): URL cracking, a session that never uses a proxy, and one
// request in WinHTTP's asynchronous mode whose waits end at a deadline or a stop request.
// Windows only; included by the _win32 sources of those clients.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace cv::platform::winhttp {

using steady = std::chrono::steady_clock;

bool setDword(HINTERNET handle, DWORD option, DWORD value);

struct target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query; "/" when the URL has none
};

// Splits an absolute URL of `scheme` (INTERNET_SCHEME_HTTP or INTERNET_SCHEME_HTTPS) with a host;
// false for any other URL.
bool crack(const std::wstring& url, INTERNET_SCHEME scheme, target& out);

// An asynchronous session named "corvantis-collector" that never uses a proxy, whatever the
// system or the environment configures; null when WinHTTP cannot open one.
HINTERNET openSession();

// The connect handle of the host a session talked to last. Not locked: the owner guards it.
struct hostConnection {
    HINTERNET connect = nullptr;
    std::wstring host;
    INTERNET_PORT port = 0;

    // The handle for t's host and port, made anew (the old one closed) for another host; a request
    // still using the old handle keeps it valid until that request is closed. Null on failure.
    HINTERNET forTarget(HINTERNET session, const target& t);
    // Closes the handle; the owner calls it before closing the session.
    void close();
};

// One request in WinHTTP's asynchronous mode, so that the whole request, not only each of its
// phases, ends at the deadline: a wait that runs out closes the handle and returns at once.
// The record holds everything WinHTTP may still touch after the caller gave up (event, request
// headers and body, read buffer) and is freed by the status callback when WinHTTP reports the
// handle closed, never earlier.
struct asyncRequest {
    HINTERNET handle = nullptr;
    HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD event = 0;  // the last completion reported
    DWORD bytes = 0;  // its byte count (reads)
    bool callbackSet = false;
    std::atomic<int> sendings{0};  // times WinHTTP began to send the request
    bool ready = false;            // every option of the request took; only then is it sent
    std::string body;              // the request body, sent from here
    std::wstring headers;          // the request's own header lines; may hold a secret: wiped when freed
    char buffer[16384];

    ~asyncRequest();

    // Waits for the completion of the operation just started; false on error, at the deadline or
    // on a stop request (`stop` may be null). With a stop signal the wait runs in short slices so
    // that the request is seen quickly.
    bool await(const StopSignal* stop, steady::time_point deadline, DWORD expected);

    // Hands the record to WinHTTP's closing notification; the caller must not touch it again.
    void close();
};

// Opens a request on `connect` with the status callback set, never following a redirect, without
// cookies or automatic logon, each of WinHTTP's own phases bounded by the time left until
// `deadline`. Null when WinHTTP gives no handle; otherwise the caller sends it only when `ready`
// and hands it back with close() either way.
asyncRequest* openRequest(HINTERNET connect, const wchar_t* verb, const std::wstring& path, DWORD flags,
                          steady::time_point deadline);

// Sends the request with the record's headers and body and waits for the answer's status line and
// headers; true with `status` once they arrived in time.
bool sendAndReceive(asyncRequest& request, const StopSignal* stop, steady::time_point deadline, DWORD& status);

// Reads the answer's body into `body`, at most one byte more than `limit`: a larger body is not
// read further. False only when reading failed or ran out of time.
bool readBody(asyncRequest& request, const StopSignal* stop, steady::time_point deadline, std::size_t limit,
              std::string& body);

}  // namespace cv::platform::winhttp
