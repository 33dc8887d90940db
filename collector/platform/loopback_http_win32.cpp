// The loopback client over WinHTTP. WinHTTP keeps the connections of a session alive and pools
// them, and its handles may be used from several threads. Requests run in WinHTTP's asynchronous
// mode so that the client's limit and the caller's deadline bound the request as a whole: WinHTTP's
// own time-outs are per phase (and Wine ignores some), so a wait that runs out closes the request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "collector/platform/loopback_http.h"

namespace cv::platform {

namespace {

using steady = std::chrono::steady_clock;

// One WinHTTP session with the connection handle of the one host it has talked to last.
// Shared by the requests that use it, so that dropping idle connections never pulls a session
// from under a running request.
struct winSession {
    HINTERNET session = nullptr;
    std::mutex mutex;
    HINTERNET connect = nullptr;  // guarded by mutex, with host and port
    std::wstring host;
    INTERNET_PORT port = 0;

    ~winSession() {
        if (connect != nullptr) WinHttpCloseHandle(connect);
        if (session != nullptr) WinHttpCloseHandle(session);
    }
};

std::shared_ptr<winSession> openSession() {
    auto s = std::make_shared<winSession>();
    // No proxy, whatever the system or the environment configures.
    s->session = WinHttpOpen(L"corvantis-collector", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (s->session != nullptr) {
        // A tick's three concurrent reads must each get a connection of their own; some WinHTTP
        // versions would queue the third behind two per server.
        DWORD connections = 8;
        WinHttpSetOption(s->session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections);
    }
    return s;
}

}  // namespace

struct loopbackClient {
    Nanos limit = 0;
    std::mutex mutex;
    std::shared_ptr<winSession> current;  // guarded by mutex
};

namespace {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

struct target {
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

bool crack(const std::wstring& url, target& out) {
    if (url.empty()) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP || parts.dwHostNameLength == 0) return false;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    return true;
}

HINTERNET connectionFor(winSession& s, const target& t) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.connect != nullptr && s.host == t.host && s.port == t.port) return s.connect;
    // Another host: a request still using the old handle keeps it valid until it is closed.
    if (s.connect != nullptr) WinHttpCloseHandle(s.connect);
    s.connect = WinHttpConnect(s.session, t.host.c_str(), t.port, 0);
    s.host = t.host;
    s.port = t.port;
    return s.connect;
}

// Everything WinHTTP may still touch after the caller gave up (event, read buffer) lives here and
// is freed by the status callback when WinHTTP reports the handle closed, never earlier.
struct asyncRequest {
    HINTERNET handle = nullptr;
    HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD event = 0;
    DWORD bytes = 0;
    bool callbackSet = false;
    char buffer[16384];

    ~asyncRequest() {
        if (completed != nullptr) CloseHandle(completed);
    }

    // Waits for the completion of the operation just started, in short slices so that a stop
    // request is seen quickly; false on error, at the deadline or on a stop.
    bool await(const loopbackContext& ctx, steady::time_point deadline, DWORD expected) {
        if (completed == nullptr) return false;
        for (;;) {
            if (ctx.stopped()) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (left <= 0) return false;
            const DWORD slice = static_cast<DWORD>(std::min<long long>(left, 20));
            const DWORD waited = WaitForSingleObject(completed, slice);
            if (waited == WAIT_OBJECT_0) return event == expected;
            if (waited != WAIT_TIMEOUT) return false;
        }
    }

    // Hands the record to WinHTTP's closing notification; the caller must not touch it again.
    void close() {
        const bool notified = callbackSet;  // read first: the callback may free the record
        WinHttpCloseHandle(handle);
        if (!notified) delete this;
    }
};

void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD length) {
    auto* request = reinterpret_cast<asyncRequest*>(context);
    if (request == nullptr) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            delete request;
            return;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            request->bytes = length;
            break;
        default:
            return;
    }
    request->event = status;
    SetEvent(request->completed);
}

// Reads at most one byte more than the bound; a larger body is refused without reading on.
bool readBody(const loopbackContext& ctx, asyncRequest& request, steady::time_point deadline, std::string& body) {
    while (body.size() <= kLoopbackBodyLimit) {
        const std::size_t room = kLoopbackBodyLimit + 1 - body.size();
        const DWORD want = static_cast<DWORD>(std::min(room, sizeof request.buffer));
        if (!WinHttpReadData(request.handle, request.buffer, want, nullptr) ||
            !request.await(ctx, deadline, WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) {
            return false;
        }
        if (request.bytes == 0) return true;
        body.append(request.buffer, std::min<DWORD>(request.bytes, want));
    }
    return false;
}

}  // namespace

void loopbackClientDeleter::operator()(loopbackClient* client) const { delete client; }

loopbackClientPtr newLoopbackClient(Nanos limit) {
    loopbackClientPtr c(new loopbackClient);
    c->limit = limit;
    c->current = openSession();
    return c;
}

void closeIdleConnections(loopbackClient& client) {
    // WinHTTP drops a session's pooled connections only with the session: start a fresh one.
    // Running requests keep the old one until they end.
    std::shared_ptr<winSession> fresh = openSession();
    std::lock_guard<std::mutex> lock(client.mutex);
    client.current = std::move(fresh);
}

bool loopbackGet(const loopbackContext& ctx, loopbackClient& client, const std::string& url, std::string& body) {
    body.clear();
    if (ctx.stopped()) return false;
    auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::nanoseconds(client.limit));
    deadline = std::min(deadline, ctx.deadline);
    if (deadline <= steady::now()) return false;

    std::shared_ptr<winSession> session;
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        session = client.current;
    }
    if (session == nullptr || session->session == nullptr) return false;
    target t;
    if (!crack(widen(url), t)) return false;
    HINTERNET connect = connectionFor(*session, t);
    if (connect == nullptr) return false;

    auto* state = new asyncRequest;
    state->handle = WinHttpOpenRequest(connect, L"GET", t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (state->handle == nullptr) {
        delete state;
        return false;
    }
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
    state->callbackSet = WinHttpSetStatusCallback(state->handle, &onRequestStatus,
                                                  WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                                  0) != WINHTTP_INVALID_STATUS_CALLBACK;
    bool ready = state->callbackSet && WinHttpSetOption(state->handle, WINHTTP_OPTION_CONTEXT_VALUE,
                                                        const_cast<DWORD_PTR*>(&context), sizeof context) != FALSE;
    // A redirect is the answer itself; it is never followed. No cookies, no automatic logon.
    const bool noRedirect = setDword(state->handle, WINHTTP_OPTION_DISABLE_FEATURE,
                                     WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                                         WINHTTP_DISABLE_AUTHENTICATION);
    const bool neverPolicy =
        setDword(state->handle, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    ready = ready && (noRedirect || neverPolicy);
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    const int left = static_cast<int>(std::clamp<long long>(leftMs, 1, 0x7fffffff));
    ready = ready && WinHttpSetTimeouts(state->handle, left, left, left, left) != FALSE;

    bool good = false;
    if (ready) {
        DWORD status = 0;
        DWORD size = sizeof status;
        const bool sent = WinHttpSendRequest(state->handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                             0, 0, context) != FALSE &&
                          state->await(ctx, deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
        if (sent && WinHttpReceiveResponse(state->handle, nullptr) &&
            state->await(ctx, deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) &&
            WinHttpQueryHeaders(state->handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
            status == 200) {
            good = readBody(ctx, *state, deadline, body) && body.size() <= kLoopbackBodyLimit;
        }
    }
    state->close();
    if (!good) body.clear();
    return good;
}

}  // namespace cv::platform
