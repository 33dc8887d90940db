// The loopback client over libcurl. The client keeps a small pool of easy handles, each with its
// own connection cache: a request takes an idle handle (or makes one), so concurrent requests
// each get their own connection and consecutive ones reuse a kept-alive connection.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "collector/platform/loopback_http.h"

namespace cv::platform {

struct loopbackClient {
    long limitMs = 0;
    std::mutex mutex;
    std::vector<CURL*> idle;  // guarded by mutex
};

namespace {

// Handles kept for reuse; a tick needs at most three at once.
constexpr std::size_t kIdleHandles = 4;

using steady = std::chrono::steady_clock;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
    std::string* body;
    const loopbackContext* ctx;
};

// Keeps at most one byte more than the bound, then aborts the transfer: an oversized body is
// refused while it is read, never read to its end.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    const std::size_t total = size * count;
    const std::size_t room = kLoopbackBodyLimit + 1 - t->body->size();
    const std::size_t take = std::min(total, room);
    t->body->append(data, take);
    return take == total && t->body->size() <= kLoopbackBodyLimit ? total : 0;
}

// Called by libcurl while it waits or transfers; a stop request aborts the request.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<transfer*>(user);
    return t->ctx->stopped() ? 1 : 0;
}

CURL* take(loopbackClient& c) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.idle.empty()) {
            CURL* h = c.idle.back();
            c.idle.pop_back();
            return h;
        }
    }
    return curl_easy_init();
}

void give(loopbackClient& c, CURL* h) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.idle.size() < kIdleHandles) {
            c.idle.push_back(h);
            return;
        }
    }
    curl_easy_cleanup(h);
}

}  // namespace

void loopbackClientDeleter::operator()(loopbackClient* client) const {
    closeIdleConnections(*client);
    delete client;
}

loopbackClientPtr newLoopbackClient(Nanos limit) {
    initCurlOnce();
    loopbackClientPtr c(new loopbackClient);
    c->limitMs = static_cast<long>(std::max<Nanos>(limit / 1'000'000, 1));
    return c;
}

void closeIdleConnections(loopbackClient& client) {
    std::vector<CURL*> handles;
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        handles.swap(client.idle);
    }
    for (CURL* h : handles) curl_easy_cleanup(h);
}

bool loopbackGet(const loopbackContext& ctx, loopbackClient& client, const std::string& url, std::string& body) {
    body.clear();
    if (ctx.stopped()) return false;
    // The request's own limit or the caller's deadline, whichever comes first.
    long limitMs = client.limitMs;
    if (ctx.deadline != steady::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.deadline - steady::now()).count();
        if (left <= 0) return false;
        limitMs = std::min<long>(limitMs, static_cast<long>(std::min<long long>(left, 0x7fffffff)));
    }
    CURL* h = take(client);
    if (h == nullptr) return false;

    transfer t{&body, &ctx};
    // Reset keeps the handle's connection cache but drops every option of the last request.
    curl_easy_reset(h);
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"));
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs));
    // No proxy, whatever the environment says: an empty proxy overrides the *_proxy variables.
    set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    // A redirect is the answer itself (and not a 200); it is never followed.
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 0L));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &t));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t));
    bool good = false;
    if (ok) {
        const CURLcode code = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        good = code == CURLE_OK && status == 200 && body.size() <= kLoopbackBodyLimit;
    }
    give(client, h);
    if (!good) body.clear();
    return good;
}

}  // namespace cv::platform
