// A small HTTP/1.1 server on loopback for tests and local stand-ins: one thread per connection,
// persistent connections, answers decided by a handler. It records every request it received.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/tcp.h"

namespace cv::testkit {

struct httpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // extra ones, e.g. Location
    int delayMs = 0;                                           // wait this long before answering
    bool hang = false;  // after the delay, close the connection without any answer
};

struct httpRequestRecord {
    std::string target;  // path and query as sent
    std::chrono::steady_clock::time_point received;
    std::chrono::steady_clock::time_point answered;
    int connection = 0;  // which connection carried it (numbered from 1)
};

class httpServer {
public:
    using handler = std::function<httpAnswer(const std::string& target)>;

    explicit httpServer(handler h) : handler_(std::move(h)) {}
    ~httpServer() { stop(); }
    httpServer(const httpServer&) = delete;
    httpServer& operator=(const httpServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free one). False when the port cannot be bound.
    bool start(int port = 0);
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<httpRequestRecord> requests() const;
    void clearRequests();
    int connections() const { return connections_.load(); }
    // The most requests that were being answered at the same moment.
    int mostAtOnce() const { return mostAtOnce_.load(); }

private:
    void acceptLoop();
    void serve(tcp::handle s, int number);
    handler handler_;
    tcp::handle listener_ = tcp::kNone;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;  // guards workers_ and log_
    mutable std::mutex logMutex_;
    struct worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<worker> workers_;
    std::vector<httpRequestRecord> log_;
    std::atomic<int> connections_{0};
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostAtOnce_{0};
};

}  // namespace cv::testkit
