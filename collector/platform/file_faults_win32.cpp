#include "collector/platform/file_faults.h"

#ifdef CV_FILE_FAULTS
#include <mutex>
#endif

namespace cv::platform {

std::string_view fileCallName(fileCall call) {
    switch (call) {
        case fileCall::open: return "open";
        case fileCall::read: return "read";
        case fileCall::write: return "write";
        case fileCall::flush: return "flush";
        case fileCall::link: return "link";
        case fileCall::rename: return "rename";
        case fileCall::remove: return "remove";
        case fileCall::mkdir: return "mkdir";
        case fileCall::removeDir: return "removeDir";
        case fileCall::close: return "close";
    }
    return "?";
}

#ifdef CV_FILE_FAULTS

namespace {

// Test builds only (see the header): the plan, shared by every thread that calls the platform.
struct planState {
    std::mutex mutex;
    bool armed = false;
    filePlan plan;
    int matched = 0;
    std::vector<seenCall> seen;
};

planState& state() {
    static planState s;
    return s;
}

}  // namespace

void setFilePlan(const filePlan& plan) {
    planState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = true;
    s.plan = plan;
    s.matched = 0;
    s.seen.clear();
}

void clearFilePlan() {
    planState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = false;
    s.seen.clear();
}

int fileCallsMatched() {
    planState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.matched;
}

std::vector<seenCall> fileCallsSeen() {
    planState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.seen;
}

std::uint32_t fileFault(fileCall call, std::string_view path, std::uint32_t* writeBytes) {
    planState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.armed) return 0;
    bool failed = false;
    std::uint32_t error = 0;
    if (call == s.plan.call && (s.plan.pathPart.empty() || path.find(s.plan.pathPart) != std::string_view::npos)) {
        const int n = ++s.matched;
        if (n >= s.plan.nth && n < s.plan.nth + s.plan.count) {
            failed = true;
            if (s.plan.shortWrite && call == fileCall::write && writeBytes != nullptr) {
                *writeBytes /= 2;
            } else {
                error = s.plan.error;
            }
        }
    }
    s.seen.push_back(seenCall{call, std::string(path), failed});
    return error;
}

#endif

}  // namespace cv::platform
