#include "testkit/http_server.h"

#include <algorithm>
#include <cctype>

namespace cv::testkit {

namespace {

// Requests larger than this (head only; these servers take no bodies) end the connection.
constexpr std::size_t kMaxRequestHead = 16384;
constexpr int kPollMs = 50;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool httpServer::start(int port) {
    listener_ = tcp::listenLoopback(port, port_);
    if (listener_ == tcp::kNone) return false;
    stopping_ = false;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Joins the acceptor first, so no worker can be added after the list is swapped out. A second call
// returns at once, which lets the destructor follow an explicit stop. A handler must not call
// this, since its thread would join itself.
void httpServer::stop() {
    if (listener_ == tcp::kNone) return;
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::list<worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (worker& w : workers) {
        if (w.thread.joinable()) w.thread.join();
    }
    tcp::closeSocket(listener_);
    listener_ = tcp::kNone;
}

std::vector<httpRequestRecord> httpServer::requests() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

void httpServer::clearRequests() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
    mostAtOnce_ = 0;
}

void httpServer::acceptLoop() {
    while (!stopping_) {
        const tcp::handle s = tcp::acceptWithin(listener_, kPollMs);
        if (s == tcp::kNone) continue;
        const int number = ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        // Finished connections are joined here, so a long run does not pile up threads.
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        // Thread and list entry share the flag, so it outlives either one. It is set as the
        // thread's last step, so the join above hardly waits.
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(worker{std::thread([this, s, number, done] {
                                      serve(s, number);
                                      done->store(true);
                                  }),
                                  done});
    }
}

void httpServer::serve(tcp::handle s, int number) {
    std::string pending;
    char buffer[4096];
    while (!stopping_) {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (pending.size() > kMaxRequestHead) break;
            const int n = tcp::receiveWithin(s, buffer, sizeof buffer, kPollMs);
            if (n == tcp::kTimedOut) continue;
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const std::string head = pending.substr(0, end);
        // Bytes after the blank line stay in pending, so a request sent early is picked up in the
        // next round.
        pending.erase(0, end + 4);
        // Request line: METHOD SP target SP version.
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const std::size_t a = line.find(' ');
        // For "GET /a?x=1 HTTP/1.1", a is 3 and b is 10, so the target is the 6 characters from
        // index 4.
        const std::size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
        if (b == std::string::npos) break;
        const std::string target = line.substr(a + 1, b - a - 1);
        const std::string version = line.substr(b + 1);
        // The cut starts at the line break, so even the first header follows a "\r\n", which the
        // searches below rely on.
        const std::string headers = lower(lineEnd == std::string::npos ? std::string() : head.substr(lineEnd));
        bool keepAlive = version == "HTTP/1.1";
        if (headers.find("\r\nconnection: close") != std::string::npos) keepAlive = false;
        if (headers.find("\r\nconnection: keep-alive") != std::string::npos) keepAlive = true;

        httpRequestRecord record{target, std::chrono::steady_clock::now(), {}, number};
        const int now = ++inFlight_;
        // Raises the maximum without a lock: a failed exchange reloads most, and the loop ends
        // once the stored count is at least now.
        for (int most = mostAtOnce_.load(); now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
        }
        httpAnswer answer = handler_(target);
        // Sleep in slices so that stop() is never held up for long.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.delayMs);
             !stopping_ && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(answer.delayMs, 10)));
        }
        --inFlight_;
        record.answered = std::chrono::steady_clock::now();
        {
            // Logged before sending, so a client that has its answer finds the record in
            // requests(), and hung requests are logged too.
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(record);
        }
        if (answer.hang || stopping_) break;
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        out += "Content-Type: " + answer.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        out += answer.body;
        if (!tcp::sendAll(s, out.data(), out.size()) || !keepAlive) break;
    }
    tcp::closeSocket(s);
}

}  // namespace cv::testkit
