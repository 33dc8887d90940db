// The site's HTTPS exchange over libcurl. One easy handle per client keeps its connection cache,
// so consecutive posts reuse the connection.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "collector/member/transport.h"
#include "collector/platform/libcurl_posix.h"

namespace cv::member {

struct siteConnection {
    CURL* curl = nullptr;
    std::string caFile;
    long limitMs = 0;
};

void siteConnectionDeleter::operator()(siteConnection* connection) const {
    if (connection->curl != nullptr) curl_easy_cleanup(connection->curl);
    delete connection;
}

namespace {

struct answerSink {
    std::string* body;
};

// Keeps at most one byte more than the bound; beyond that the transfer is aborted, so an
// oversized answer is never read further.
std::size_t onAnswerBytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<answerSink*>(user);
    const std::size_t total = size * count;
    const std::size_t room = kMaxAnswerBytes + 1 - sink->body->size();
    const std::size_t take = std::min(total, room);
    sink->body->append(data, take);
    return take == total ? total : 0;
}

// Header lines hold the member key: clear them before libcurl frees them.
void freeHeaders(curl_slist* list) {
    for (curl_slist* p = list; p != nullptr; p = p->next) {
        if (p->data != nullptr) std::memset(p->data, 0, std::strlen(p->data));
    }
    curl_slist_free_all(list);
}

bool configure(siteConnection& c, const std::string& url, curl_slist* headers,
               std::string_view body, answerSink* sink) {
    CURL* h = c.curl;
    // Reset keeps the connection cache and TLS sessions but drops every option of the last
    // request, so nothing of one request leaks into the next.
    curl_easy_reset(h);
    bool ok = platform::libcurl::setCommonOptions(h, url, "https", c.limitMs);
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, "corvantis-collector"));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    if (!c.caFile.empty()) {
        // Only the given CAs; the system's folder of CAs is not consulted as well.
        set(curl_easy_setopt(h, CURLOPT_CAINFO, c.caFile.c_str()));
        set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    }
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onAnswerBytes));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, sink));
    return ok;
}

}  // namespace

std::unique_ptr<siteConnection, siteConnectionDeleter> openSiteConnection(const std::string& caFile,
                                                                          Nanos limit) {
    platform::libcurl::initOnce();
    std::unique_ptr<siteConnection, siteConnectionDeleter> c(new siteConnection);
    c->curl = curl_easy_init();
    c->caFile = caFile;
    c->limitMs = static_cast<long>(std::max<Nanos>(limit / 1'000'000, 1));
    return c;
}

siteAnswer exchangeWithSite(siteClient& client, std::string_view url,
                            const std::vector<siteHeader>& headers, std::string_view body) {
    siteAnswer answer;
    siteConnection* c = client.connection.get();
    if (c == nullptr || c->curl == nullptr) return answer;

    curl_slist* list = nullptr;
    bool built = true;
    for (const siteHeader& h : headers) {
        std::string line = h.name + ": " + h.value;
        curl_slist* next = curl_slist_append(list, line.c_str());
        std::fill(line.begin(), line.end(), '\0');
        if (next == nullptr) { built = false; break; }
        list = next;
    }
    // libcurl would otherwise wait for "100 Continue" before sending a larger body.
    if (built) {
        curl_slist* next = curl_slist_append(list, "Expect:");
        if (next == nullptr) built = false; else list = next;
    }

    answerSink sink{&answer.body};
    const std::string target(url);
    if (built && configure(*c, target, list, body, &sink)) {
        const CURLcode code = curl_easy_perform(c->curl);
        long status = 0;
        curl_easy_getinfo(c->curl, CURLINFO_RESPONSE_CODE, &status);
        answer.answered = status > 0;
        answer.status = static_cast<int>(status);
        answer.bodyFailed = code != CURLE_OK;
        // Nothing of this request (the header list with the key) stays attached to the handle.
        curl_easy_setopt(c->curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(c->curl, CURLOPT_POSTFIELDS, nullptr);
    }
    freeHeaders(list);
    if (!answer.answered) answer.body.clear();
    return answer;
}

}  // namespace cv::member
