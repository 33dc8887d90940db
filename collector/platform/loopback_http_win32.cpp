// The loopback client over WinHTTP. WinHTTP keeps the connections of a session alive and pools
// them, and its handles may be used from several threads. Requests run in WinHTTP's asynchronous
// mode so that the client's limit and the caller's deadline bound the request as a whole: WinHTTP's
// own time-outs are per phase (and Wine ignores some), so a wait that runs out closes the request.
#include <algorithm>
#include <memory>
#include <mutex>

#include "collector/platform/loopback_http.h"
#include "collector/platform/wide_text.h"
#include "collector/platform/winhttp_win32.h"

namespace cv::platform {

using winhttp::steady;

// One WinHTTP session with the connection handle of the one host it has talked to last.
// Shared by the requests that use it, so that dropping idle connections never pulls a session
// from under a running request.
struct loopbackSession {
    HINTERNET session = nullptr;
    std::mutex mutex;
    winhttp::hostConnection connection;  // guarded by mutex

    ~loopbackSession() {
        connection.close();
        if (session != nullptr) WinHttpCloseHandle(session);
    }
};

static std::shared_ptr<loopbackSession> openLoopbackSession() {
    auto s = std::make_shared<loopbackSession>();
    s->session = winhttp::openSession();
    if (s->session != nullptr) {
        // A tick's three concurrent reads must each get a connection of their own; some WinHTTP
        // versions would queue the third behind two per server.
        winhttp::setDword(s->session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, 8);
    }
    return s;
}

static HINTERNET connectionFor(loopbackSession& s, const winhttp::target& t) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.connection.forTarget(s.session, t);
}

struct loopbackClient {
    Nanos limit = 0;
    std::mutex mutex;
    std::shared_ptr<loopbackSession> current;  // guarded by mutex
};

void loopbackClientDeleter::operator()(loopbackClient* client) const { delete client; }

loopbackClientPtr newLoopbackClient(Nanos limit) {
    loopbackClientPtr c(new loopbackClient);
    c->limit = limit;
    c->current = openLoopbackSession();
    return c;
}

void closeIdleConnections(loopbackClient& client) {
    // WinHTTP drops a session's pooled connections only with the session: start a fresh one.
    // Running requests keep the old one until they end.
    std::shared_ptr<loopbackSession> fresh = openLoopbackSession();
    std::lock_guard<std::mutex> lock(client.mutex);
    client.current = std::move(fresh);
}

bool loopbackGet(const loopbackContext& ctx, loopbackClient& client, const std::string& url, std::string& body) {
    body.clear();
    if (ctx.stopped()) return false;
    auto deadline = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::nanoseconds(client.limit));
    deadline = std::min(deadline, ctx.deadline);
    if (deadline <= steady::now()) return false;

    std::shared_ptr<loopbackSession> session;
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        session = client.current;
    }
    if (session == nullptr || session->session == nullptr) return false;
    winhttp::target t;
    if (!winhttp::crack(widenValid(url), INTERNET_SCHEME_HTTP, t)) return false;
    HINTERNET connect = connectionFor(*session, t);
    if (connect == nullptr) return false;

    winhttp::asyncRequest* request = winhttp::openRequest(connect, L"GET", t.path, 0, deadline);
    if (request == nullptr) return false;
    bool good = false;
    DWORD status = 0;
    if (request->ready && winhttp::sendAndReceive(*request, ctx.stop, deadline, status) && status == 200) {
        good = winhttp::readBody(*request, ctx.stop, deadline, kLoopbackBodyLimit, body) &&
               body.size() <= kLoopbackBodyLimit;
    }
    request->close();
    if (!good) body.clear();
    return good;
}

}  // namespace cv::platform
