// The site's HTTPS exchange over WinHTTP. One session per client: WinHTTP keeps its pool of
// connections in the session, so consecutive posts reuse the connection. Requests run in
// WinHTTP's asynchronous mode so that the time limit covers the request as a whole.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "collector/member/transport.h"

namespace cv::member {

struct siteConnection {
    HINTERNET session = nullptr;
    HINTERNET connect = nullptr;  // for host and port below
    std::wstring host;
    INTERNET_PORT port = 0;
    bool usable = false;
    Nanos limit = 0;
};

void siteConnectionDeleter::operator()(siteConnection* connection) const {
    if (connection->connect != nullptr) WinHttpCloseHandle(connection->connect);
    if (connection->session != nullptr) WinHttpCloseHandle(connection->session);
    delete connection;
}

namespace {

using steady = std::chrono::steady_clock;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), n);
    return out;
}

template <typename String>
void wipe(String& secret) {
    std::fill(secret.begin(), secret.end(), typename String::value_type{});
    secret.clear();
}

// Milliseconds left until the deadline, at least 1 so that a timeout is never "infinite" (0).
int remainingMs(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7fffffff));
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
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) return false;
    out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    out.port = parts.nPort;
    out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) out.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (out.path.empty()) out.path = L"/";
    return true;
}

HINTERNET connectionFor(siteConnection& c, const target& t) {
    if (c.connect != nullptr && c.host == t.host && c.port == t.port) return c.connect;
    if (c.connect != nullptr) WinHttpCloseHandle(c.connect);
    c.connect = WinHttpConnect(c.session, t.host.c_str(), t.port, 0);
    c.host = t.host;
    c.port = t.port;
    return c.connect;
}

// One request in WinHTTP's asynchronous mode, so that the whole request, not only each of its
// phases, ends at the deadline: a wait that runs out closes the handle and returns at once.
// The record holds everything WinHTTP may still touch (body, headers, read buffer) and is freed
// by the status callback when WinHTTP reports the handle closed, never earlier.
struct asyncRequest {
    HINTERNET handle = nullptr;
    HANDLE completed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD event = 0;  // the last completion reported
    DWORD bytes = 0;  // its byte count (reads)
    std::string body;
    std::wstring headers;  // holds the member key: cleared before the record is freed
    char buffer[8192];

    ~asyncRequest() {
        wipe(headers);
        if (completed != nullptr) CloseHandle(completed);
    }

    // Waits for the completion of the operation just started; false on error or at the deadline.
    bool await(steady::time_point deadline, DWORD expected) {
        if (completed == nullptr) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
        if (left.count() <= 0) return false;
        if (WaitForSingleObject(completed, static_cast<DWORD>(left.count())) != WAIT_OBJECT_0) return false;
        return event == expected;
    }

    bool callbackSet = false;

    // Hands the record to WinHTTP's closing notification; the caller must not touch it again.
    void close() {
        const bool notified = callbackSet;  // read first: the callback may free the record
        WinHttpCloseHandle(handle);
        if (!notified) delete this;
    }
};

void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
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
    (void)info;
    request->event = status;
    SetEvent(request->completed);
}

// Reads at most one byte more than the bound; an oversized answer is not read further.
void readBody(asyncRequest& request, steady::time_point deadline, siteAnswer& answer) {
    while (answer.body.size() <= kMaxAnswerBytes) {
        const std::size_t room = kMaxAnswerBytes + 1 - answer.body.size();
        const DWORD want = static_cast<DWORD>(std::min(room, sizeof request.buffer));
        if (!WinHttpReadData(request.handle, request.buffer, want, nullptr) ||
            !request.await(deadline, WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) {
            answer.bodyFailed = true;
            return;
        }
        if (request.bytes == 0) return;
        answer.body.append(request.buffer, std::min<DWORD>(request.bytes, want));
    }
}

}  // namespace

std::unique_ptr<siteConnection, siteConnectionDeleter> openSiteConnection(const std::string& caFile,
                                                                          Nanos limit) {
    std::unique_ptr<siteConnection, siteConnectionDeleter> c(new siteConnection);
    c->limit = limit;
    // No proxy, whatever the system or the environment configures.
    c->session = WinHttpOpen(L"corvantis-collector", WINHTTP_ACCESS_TYPE_NO_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (c->session == nullptr) return c;
    // WinHTTP trusts the system store only. A client asked to trust a CA file it cannot use
    // refuses to send rather than trust something else.
    if (!caFile.empty()) return c;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    if (!setDword(c->session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                  WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
        !setDword(c->session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
        return c;
    }
#else
    if (!setDword(c->session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
        return c;
    }
#endif
    c->usable = true;
    return c;
}

siteAnswer exchangeWithSite(siteClient& client, std::string_view url,
                            const std::vector<siteHeader>& headers, std::string_view body) {
    siteAnswer answer;
    siteConnection* c = client.connection.get();
    if (c == nullptr || !c->usable) return answer;
    if (body.size() > 0xffffffffu) return answer;
    const auto deadline =
        steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::nanoseconds(c->limit));

    target t;
    if (!crack(widen(url), t)) return answer;
    HINTERNET connect = connectionFor(*c, t);
    if (connect == nullptr) return answer;

    auto* state = new asyncRequest;
    state->handle = WinHttpOpenRequest(connect, L"POST", t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (state->handle == nullptr) {
        delete state;
        return answer;
    }
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state);
    state->callbackSet =
        WinHttpSetStatusCallback(state->handle, &onRequestStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) != WINHTTP_INVALID_STATUS_CALLBACK;
    bool ready = state->callbackSet &&
                 WinHttpSetOption(state->handle, WINHTTP_OPTION_CONTEXT_VALUE,
                                  const_cast<DWORD_PTR*>(&context), sizeof context) != FALSE;
    // A redirect is the answer itself; it is never followed. No cookies, no automatic logon.
    const bool noRedirect = setDword(state->handle, WINHTTP_OPTION_DISABLE_FEATURE,
                                     WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                                         WINHTTP_DISABLE_AUTHENTICATION);
    const bool neverPolicy = setDword(state->handle, WINHTTP_OPTION_REDIRECT_POLICY,
                                      WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    ready = ready && (noRedirect || neverPolicy);
    // Each phase is also bounded by WinHTTP itself; the whole request by the waits below.
    const int left = remainingMs(deadline);
    ready = ready && WinHttpSetTimeouts(state->handle, left, left, left, left) != FALSE;

    if (ready) {
        std::string lines;
        for (const siteHeader& h : headers) lines += h.name + ": " + h.value + "\r\n";
        state->headers = widen(lines);
        wipe(lines);
        state->body.assign(body);
        const bool sent =
            WinHttpSendRequest(state->handle, state->headers.c_str(),
                               static_cast<DWORD>(state->headers.size()), state->body.data(),
                               static_cast<DWORD>(state->body.size()),
                               static_cast<DWORD>(state->body.size()), context) != FALSE &&
            state->await(deadline, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
        DWORD status = 0;
        DWORD size = sizeof status;
        if (sent && WinHttpReceiveResponse(state->handle, nullptr) &&
            state->await(deadline, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE) &&
            WinHttpQueryHeaders(state->handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            answer.answered = true;
            answer.status = static_cast<int>(status);
            readBody(*state, deadline, answer);
        }
    }
    state->close();
    return answer;
}

}  // namespace cv::member
