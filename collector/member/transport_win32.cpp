// The site's HTTPS exchange over WinHTTP. One session per client: WinHTTP keeps its pool of
// connections in the session, so consecutive posts reuse the connection. Requests run in
// WinHTTP's asynchronous mode so that the time limit covers the request as a whole.
#include <algorithm>
#include <chrono>
#include <string>

#include "collector/member/transport.h"
#include "collector/platform/winhttp_win32.h"

namespace cv::member {

namespace winhttp = platform::winhttp;

struct siteConnection {
    HINTERNET session = nullptr;
    winhttp::hostConnection connection;
    bool usable = false;
    Nanos limit = 0;
};

void siteConnectionDeleter::operator()(siteConnection* connection) const {
    connection->connection.close();
    if (connection->session != nullptr) WinHttpCloseHandle(connection->session);
    delete connection;
}

namespace {

using winhttp::steady;

void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

std::unique_ptr<siteConnection, siteConnectionDeleter> openSiteConnection(const std::string& caFile,
                                                                          Nanos limit) {
    std::unique_ptr<siteConnection, siteConnectionDeleter> c(new siteConnection);
    c->limit = limit;
    c->session = winhttp::openSession();
    if (c->session == nullptr) return c;
    // WinHTTP trusts the system store only. A client asked to trust a CA file it cannot use
    // refuses to send rather than trust something else.
    if (!caFile.empty()) return c;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    if (!winhttp::setDword(c->session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                           WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
        !winhttp::setDword(c->session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
        return c;
    }
#else
    if (!winhttp::setDword(c->session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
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

    winhttp::target t;
    if (!winhttp::crack(winhttp::widen(url), INTERNET_SCHEME_HTTPS, t)) return answer;
    HINTERNET connect = c->connection.forTarget(c->session, t);
    if (connect == nullptr) return answer;

    winhttp::asyncRequest* request = winhttp::openRequest(connect, L"POST", t.path, WINHTTP_FLAG_SECURE, deadline);
    if (request == nullptr) return answer;
    if (request->ready) {
        // The record holds the header lines (with the member key) and wipes them when freed.
        std::string lines;
        for (const siteHeader& h : headers) lines += h.name + ": " + h.value + "\r\n";
        request->headers = winhttp::widen(lines);
        wipe(lines);
        request->body.assign(body);
        DWORD status = 0;
        if (winhttp::sendAndReceive(*request, nullptr, deadline, status)) {
            answer.answered = true;
            answer.status = static_cast<int>(status);
            if (!winhttp::readBody(*request, nullptr, deadline, kMaxAnswerBytes, answer.body)) answer.bodyFailed = true;
        }
    }
    request->close();
    return answer;
}

}  // namespace cv::member
