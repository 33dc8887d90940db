// The HTTPS POST over WinHTTP. One session per client, and one connection per post: keep-alive is
// off for each request, so WinHTTP neither takes a pooled connection for it nor keeps its
// connection after the answer, and no post is sent on a connection the site has closed
// meanwhile. Requests run in WinHTTP's asynchronous mode so that the time limit covers the
// request as a whole.
#include <algorithm>
#include <chrono>
#include <string>

#include "base/secret_wipe.h"
#include "base/utf8.h"
#include "collector/platform/https_post.h"
#include "collector/platform/wide_text.h"
#include "collector/platform/winhttp_win32.h"

namespace cv::platform {

struct httpsClient {
    HINTERNET session = nullptr;
    winhttp::hostConnection connection;
    bool usable = false;
    Nanos limit = 0;
};

void httpsClientDeleter::operator()(httpsClient* client) const {
    client->connection.close();
    if (client->session != nullptr) WinHttpCloseHandle(client->session);
    delete client;
}

using winhttp::steady;

httpsClientPtr newHttpsClient(const std::string& caFile, Nanos limit) {
    httpsClientPtr c(new httpsClient);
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

httpsAnswer httpsPost(httpsClient& client, std::string_view url, const std::vector<httpsHeader>& headers,
                      std::string_view body, std::size_t answerLimit) {
    httpsAnswer answer;
    httpsClient* c = &client;
    if (!c->usable) return answer;
    if (body.size() > 0xffffffffu) return answer;
    const auto deadline = steady::now() +
                          std::chrono::duration_cast<steady::duration>(std::chrono::nanoseconds(c->limit));

    winhttp::target t;
    if (!winhttp::crack(widenValid(url), INTERNET_SCHEME_HTTPS, t)) return answer;
    HINTERNET connect = c->connection.forTarget(c->session, t);
    if (connect == nullptr) return answer;

    winhttp::asyncRequest* request = winhttp::openRequest(connect, L"POST", t.path, WINHTTP_FLAG_SECURE, deadline);
    if (request == nullptr) return answer;
    // A request that would be sent on a kept-alive connection is not sent at all.
    request->ready = request->ready &&
                     winhttp::setDword(request->handle, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_KEEP_ALIVE);
    if (request->ready) {
        // The record holds the header lines (with the member key) and wipes them when freed.
        std::string lines;
        for (const httpsHeader& h : headers) lines += h.name + ": " + h.value + "\r\n";
        request->headers = widenValid(lines);
        wipeText(lines);
        request->body.assign(body);
        DWORD status = 0;
        // Without keep-alive WinHTTP has no lost kept-alive connection to send the request again
        // after (Wine's never does); should it all the same, the call fails as that loss rather
        // than report the answer to the second copy.
        if (winhttp::sendAndReceive(*request, nullptr, deadline, status) && request->sendings.load() <= 1) {
            answer.answered = true;
            answer.status = static_cast<int>(status);
            if (!winhttp::readBody(*request, nullptr, deadline, answerLimit, answer.body)) answer.bodyFailed = true;
        }
    }
    request->close();
    return answer;
}

}  // namespace cv::platform
