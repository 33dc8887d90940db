#include "collector/platform/winhttp_win32.h"

#include <algorithm>

#include "base/secret_wipe.h"

namespace cv::platform::winhttp {

namespace {

// How long one wait lasts before a stop request is looked at again.
constexpr long long kStopSliceMs = 20;

void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD length) {
    auto* request = reinterpret_cast<asyncRequest*>(context);
    if (request == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: delete request; return;
        case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: request->sendings.fetch_add(1); return;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: request->bytes = length; break;
        default: return;
    }
    request->event = status;
    SetEvent(request->completed);
}

}  // namespace

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

bool crack(const std::wstring& url, INTERNET_SCHEME scheme, target& out) {
    if (url.empty()) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks for pointers into url instead of copies. The parts
    // are not terminated there, so they are copied by length below.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    if (parts.nScheme != scheme || parts.dwHostNameLength == 0) return false;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    return true;
}

HINTERNET openSession() {
    return WinHttpOpen(L"corvantis-collector", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
}

HINTERNET hostConnection::forTarget(HINTERNET session, const target& t) {
    // Only host and port are compared, not the session, so close() has to come before a change of
    // session.
    if (connect != nullptr && host == t.host && port == t.port) return connect;
    if (connect != nullptr) WinHttpCloseHandle(connect);
    connect = WinHttpConnect(session, t.host.c_str(), t.port, 0);
    // Stored even when the connect failed; the null handle makes the next call try again.
    host = t.host;
    port = t.port;
    return connect;
}

void hostConnection::close() {
    if (connect != nullptr) WinHttpCloseHandle(connect);
    connect = nullptr;
}

asyncRequest::~asyncRequest() {
    wipeText(headers);
    if (completed != nullptr) CloseHandle(completed);
}

// The event resets itself when a wait succeeds, so each completion is consumed once, and one that
// arrives before the wait starts is not lost. After a timeout or a stop the operation may still be
// pending, so the record should then be closed, not reused.
bool asyncRequest::await(const StopSignal* stop, steady::time_point deadline, DWORD expected) {
    if (completed == nullptr) return false;
    for (;;) {
        if (stop != nullptr && stop->stopRequested()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0) return false;
        // With a stop signal and 50 ms left, the waits last about 20, 20 and 10 ms; without one, a
        // single wait covers all 50.
        const DWORD slice = static_cast<DWORD>(stop != nullptr ? std::min(left, kStopSliceMs) : left);
        const DWORD waited = WaitForSingleObject(completed, slice);
        // A request error sets the event too; it differs from the expected status and so returns
        // false.
        if (waited == WAIT_OBJECT_0) return event == expected;
        if (waited != WAIT_TIMEOUT) return false;
    }
}

void asyncRequest::close() {
    const bool notified = callbackSet;  // read first: the callback may free the record
    WinHttpCloseHandle(handle);
    // Without the callback no closing notification arrives, so the record is freed here.
    if (!notified) delete this;
}

asyncRequest* openRequest(HINTERNET connect, const wchar_t* verb, const std::wstring& path, DWORD flags,
                          steady::time_point deadline) {
    auto* request = new asyncRequest;
    request->handle = WinHttpOpenRequest(connect, verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (request->handle == nullptr) {
        delete request;
        return nullptr;
    }
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(request);
    request->callbackSet = WinHttpSetStatusCallback(request->handle, &onRequestStatus,
                                                    WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                                        WINHTTP_CALLBACK_FLAG_HANDLES |
                                                        WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                                    0) != WINHTTP_INVALID_STATUS_CALLBACK;
    bool ready = request->callbackSet && WinHttpSetOption(request->handle, WINHTTP_OPTION_CONTEXT_VALUE,
                                                          const_cast<DWORD_PTR*>(&context), sizeof context) != FALSE;
    // A redirect is the answer itself; it is never followed. No cookies, no automatic logon.
    const bool noRedirect =
        setDword(request->handle, WINHTTP_OPTION_DISABLE_FEATURE,
                 WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION);
    const bool neverPolicy =
        setDword(request->handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    ready = ready && (noRedirect || neverPolicy);
    // Each phase is also bounded by WinHTTP itself (at least 1 ms: 0 would mean no limit); the
    // whole request by the waits.
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    const int left = static_cast<int>(std::clamp<long long>(leftMs, 1, 0x7fffffff));
    request->ready = ready && WinHttpSetTimeouts(request->handle, left, left, left, left) != FALSE;
    return request;
}

// Any HTTP status counts as success here, 404 included; the caller judges the code. Headers and
// body must stay unchanged in the record while the send is pending.
bool sendAndReceive(asyncRequest& request, const StopSignal* stop, steady::time_point deadline, DWORD& status) {
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&request);
    const DWORD bodySize = static_cast<DWORD>(request.body.size());
    const bool sent =
        WinHttpSendRequest(request.handle,
                           request.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : request.headers.c_str(),
                           static_cast<DWORD>(request.headers.size()),
                           request.body.empty() ? WINHTTP_NO_REQUEST_DATA : request.body.data(), bodySize, bodySize,
                           context) != FALSE &&
        request.await(stop, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
    DWORD size = sizeof status;
    // The && chain keeps the order: receiving starts only after the send completed, and the
    // headers are queried only once they are available.
    return sent && WinHttpReceiveResponse(request.handle, nullptr) &&
           request.await(stop, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) &&
           WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
}

// True also covers a body that is too large, so the caller has to compare body.size() with limit.
// Text already in body counts towards the limit.
bool readBody(asyncRequest& request, const StopSignal* stop, steady::time_point deadline, std::size_t limit,
              std::string& body) {
    while (body.size() <= limit) {
        const std::size_t room = limit + 1 - body.size();
        // With a limit of 20000 and full reads, the first asks for 16384 bytes and the second for
        // 3617, which makes 20001.
        const DWORD want = static_cast<DWORD>(std::min(room, sizeof request.buffer));
        // The count pointer is null because in asynchronous mode the count arrives through the
        // callback, in request.bytes.
        if (!WinHttpReadData(request.handle, request.buffer, want, nullptr) ||
            !request.await(stop, deadline, WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) {
            return false;
        }
        // A read that completes with zero bytes marks the end of the body.
        if (request.bytes == 0) return true;
        body.append(request.buffer, std::min<DWORD>(request.bytes, want));
    }
    return true;
}

}  // namespace cv::platform::winhttp
