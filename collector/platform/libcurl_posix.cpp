/*
 * Puts the settings shared by every HTTP request onto a curl easy handle and collects the answer's
 * body through a write callback that stops the transfer once the limit is passed.
 */
#include "collector/platform/libcurl_posix.h"

#include <algorithm>
#include <mutex>

namespace cv::platform::libcurl {

namespace {

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<boundedBody*>(user);
    const std::size_t total = size * count;
    // The extra byte is what shows an overflow. With limit 10 and 8 bytes held, a chunk of 5 has
    // room for 3: the body becomes 11 and the return of 0, differing from the chunk's size, makes
    // libcurl abort.
    const std::size_t room = sink->limit + 1 - sink->body->size();
    const std::size_t take = std::min(total, room);
    sink->body->append(data, take);
    return take == total && sink->body->size() <= sink->limit ? total : 0;
}

}  // namespace

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool setCommonOptions(CURL* h, const std::string& url, const char* protocol, long limitMs) {
    bool ok = true;
    // One failed option keeps `ok` false, though the later ones are still tried.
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

bool readBodyInto(CURL* h, boundedBody* sink) {
    return curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEDATA, sink) == CURLE_OK;
}

}  // namespace cv::platform::libcurl
