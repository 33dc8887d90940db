// The site's HTTPS exchange over WinHTTP. One session per client: WinHTTP keeps its pool of
// connections in the session, so consecutive posts reuse the connection.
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

struct requestHandle {
    HINTERNET h = nullptr;
    ~requestHandle() {
        if (h != nullptr) WinHttpCloseHandle(h);
    }
};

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

}  // namespace

std::unique_ptr<siteConnection, siteConnectionDeleter> openSiteConnection(const std::string& caFile,
                                                                          Nanos limit) {
    std::unique_ptr<siteConnection, siteConnectionDeleter> c(new siteConnection);
    c->limit = limit;
    // No proxy, whatever the system or the environment configures.
    c->session = WinHttpOpen(L"corvantis-collector", WINHTTP_ACCESS_TYPE_NO_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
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

    requestHandle request;
    request.h = WinHttpOpenRequest(connect, L"POST", t.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request.h == nullptr) return answer;
    // A redirect is the answer itself; it is never followed. No cookies, no automatic logon.
    const bool noRedirect = setDword(request.h, WINHTTP_OPTION_DISABLE_FEATURE,
                                     WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES |
                                         WINHTTP_DISABLE_AUTHENTICATION);
    const bool neverPolicy = setDword(request.h, WINHTTP_OPTION_REDIRECT_POLICY,
                                      WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    if (!noRedirect && !neverPolicy) return answer;
    // WinHTTP bounds each phase, not the request: each phase gets what is left of the limit.
    int left = remainingMs(deadline);
    if (!WinHttpSetTimeouts(request.h, left, left, left, left)) return answer;

    std::string lines;
    for (const siteHeader& h : headers) lines += h.name + ": " + h.value + "\r\n";
    std::wstring wide = widen(lines);
    wipe(lines);
    const BOOL sent = WinHttpSendRequest(request.h, wide.c_str(), static_cast<DWORD>(wide.size()),
                                         const_cast<char*>(body.data()),
                                         static_cast<DWORD>(body.size()),
                                         static_cast<DWORD>(body.size()), 0);
    wipe(wide);
    if (!sent) return answer;
    left = remainingMs(deadline);
    setDword(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left));
    setDword(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(left));
    if (!WinHttpReceiveResponse(request.h, nullptr) || steady::now() >= deadline) return answer;

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return answer;
    }
    answer.answered = true;
    answer.status = static_cast<int>(status);

    // Read at most one byte more than the bound; an oversized answer is not read further.
    char buffer[8192];
    while (answer.body.size() <= kMaxAnswerBytes) {
        if (steady::now() >= deadline) {
            answer.bodyFailed = true;
            break;
        }
        setDword(request.h, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(remainingMs(deadline)));
        const std::size_t room = kMaxAnswerBytes + 1 - answer.body.size();
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buffer, static_cast<DWORD>(std::min(room, sizeof buffer)), &got)) {
            answer.bodyFailed = true;
            break;
        }
        if (got == 0) break;
        answer.body.append(buffer, got);
    }
    return answer;
}

}  // namespace cv::member
