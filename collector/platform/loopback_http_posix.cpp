// The loopback client over libcurl. The client keeps a small pool of transfer lanes (an easy
// handle in a multi handle of its own, which holds the connection cache): a request takes an idle
// lane (or makes one), so concurrent requests each get their own connection and consecutive ones
// reuse a kept-alive connection. Requests are driven through the multi handle in short waits so
// that a stop request ends one at once; libcurl's progress callback alone can lag by a second.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "collector/platform/libcurl_posix.h"
#include "collector/platform/loopback_http.h"

namespace cv::platform {

struct loopbackLane {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
};

struct loopbackClient {
    long limitMs = 0;
    std::mutex mutex;
    std::vector<loopbackLane> idle;  // guarded by mutex
};

namespace {

// Lanes kept for reuse; a tick needs at most three at once.
constexpr std::size_t kIdleLanes = 4;
// How long one wait for the network lasts before the stop request is looked at again.
constexpr int kWaitSliceMs = 20;

using steady = std::chrono::steady_clock;

void closeLane(loopbackLane& lane) {
    if (lane.multi != nullptr) curl_multi_cleanup(lane.multi);
    if (lane.easy != nullptr) curl_easy_cleanup(lane.easy);
    lane = loopbackLane{};
}

loopbackLane take(loopbackClient& c) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.idle.empty()) {
            loopbackLane lane = c.idle.back();
            c.idle.pop_back();
            return lane;
        }
    }
    loopbackLane lane{curl_easy_init(), curl_multi_init()};
    if (lane.easy == nullptr || lane.multi == nullptr) closeLane(lane);
    return lane;
}

void give(loopbackClient& c, loopbackLane lane) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.idle.size() < kIdleLanes) {
            c.idle.push_back(lane);
            return;
        }
    }
    closeLane(lane);
}

// Runs the transfer to its end, its time limit or a stop request; the transfer's own result.
CURLcode drive(const loopbackContext& ctx, const loopbackLane& lane) {
    if (curl_multi_add_handle(lane.multi, lane.easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(lane.multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            result = CURLE_RECV_ERROR;
            while (CURLMsg* m = curl_multi_info_read(lane.multi, &left)) {
                if (m->msg == CURLMSG_DONE && m->easy_handle == lane.easy) result = m->data.result;
            }
            break;
        }
        if (ctx.stopped()) break;
        if (curl_multi_poll(lane.multi, nullptr, 0, kWaitSliceMs, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    // A transfer removed before its end leaves its connection closed, never reused half read.
    curl_multi_remove_handle(lane.multi, lane.easy);
    return result;
}

}  // namespace

void loopbackClientDeleter::operator()(loopbackClient* client) const {
    closeIdleConnections(*client);
    delete client;
}

loopbackClientPtr newLoopbackClient(Nanos limit) {
    libcurl::initOnce();
    loopbackClientPtr c(new loopbackClient);
    c->limitMs = static_cast<long>(std::max<Nanos>(limit / 1'000'000, 1));
    return c;
}

void closeIdleConnections(loopbackClient& client) {
    std::vector<loopbackLane> lanes;
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        lanes.swap(client.idle);
    }
    for (loopbackLane& lane : lanes) closeLane(lane);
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
    loopbackLane lane = take(client);
    if (lane.easy == nullptr) return false;
    CURL* h = lane.easy;

    libcurl::boundedBody sink{&body, kLoopbackBodyLimit};
    // Reset keeps the handle's connection cache but drops every option of the last request.
    curl_easy_reset(h);
    bool ok = libcurl::setCommonOptions(h, url, "http", limitMs);
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    ok = ok && libcurl::readBodyInto(h, &sink);
    bool good = false;
    if (ok) {
        const CURLcode code = drive(ctx, lane);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        good = code == CURLE_OK && status == 200 && body.size() <= kLoopbackBodyLimit;
    }
    give(client, lane);
    if (!good) body.clear();
    return good;
}

}  // namespace cv::platform
