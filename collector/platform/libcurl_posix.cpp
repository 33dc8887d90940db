/*
 * Prepares libcurl for the clients that share it: global set-up runs once per process, and each
 * handle then gets the common limits before a client adds its own options.
 */
#include "collector/platform/libcurl_posix.h"

#include <mutex>

namespace cv::platform::libcurl {

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool setCommonOptions(CURL* h, const std::string& url, const char* protocol, long limitMs) {
    bool ok = true;
    // A failure sticks: later options are still applied, but `ok` stays false, so the caller needs
    // to check only the final result.
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limitMs));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limitMs));
    // An empty proxy overrides the *_proxy variables.
    set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, "*"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 0L));
    return ok;
}

}  // namespace cv::platform::libcurl
