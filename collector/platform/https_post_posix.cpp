// The HTTPS POST over libcurl. One easy handle per client, and one connection per post: the post
// never takes a pooled connection and its own is closed after the answer, so no post is sent on
// a connection the site has closed meanwhile (servers close idle kept-alive connections after a
// few seconds of their own choosing, about the worker's tick). At most one post leaves per tick,
// so the handshake this costs is nothing.
//
// libcurl sends a request again by itself, on a fresh connection, when a reused connection
// closes before any byte of the answer arrived. For a POST that would put the same bytes on the
// wire twice in one call, and the site may well have stored the first copy. Without reuse that
// cannot happen; should it all the same, every sending of a request passes the pre-request
// callback: the second passage aborts the transfer, so the call fails as the lost connection it
// is.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/secret_wipe.h"
#include "collector/platform/https_post.h"
#include "collector/platform/libcurl_posix.h"

namespace cv::platform {

struct httpsClient {
    CURL* curl = nullptr;
    std::string caFile;
    long limitMs = 0;
};

void httpsClientDeleter::operator()(httpsClient* client) const {
    if (client->curl != nullptr) curl_easy_cleanup(client->curl);
    delete client;
}

namespace {

// Header lines hold the member key: clear them before libcurl frees them.
void freeHeaders(curl_slist* list) {
    for (curl_slist* p = list; p != nullptr; p = p->next) {
        if (p->data != nullptr) secureWipe(p->data, std::strlen(p->data));
    }
    curl_slist_free_all(list);
}

// Counts the sendings of the one request of a call; only the first may go out.
int onceOnly(void* user, char*, char*, int, int) {
    int* sendings = static_cast<int*>(user);
    return ++*sendings == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

bool configure(httpsClient& c, const std::string& url, curl_slist* headers, std::string_view body,
               libcurl::boundedBody* sink, int* sendings) {
    CURL* h = c.curl;
    // Reset keeps the TLS sessions but drops every option of the last request, so nothing of one
    // request leaks into the next.
    curl_easy_reset(h);
    bool ok = libcurl::setCommonOptions(h, url, "https", c.limitMs);
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    // A connection of its own, closed after the answer: each of the two alone would do.
    set(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
    set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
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
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &onceOnly));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, sendings));
    ok = ok && libcurl::readBodyInto(h, sink);
    return ok;
}

}  // namespace

httpsClientPtr newHttpsClient(const std::string& caFile, Nanos limit) {
    libcurl::initOnce();
    httpsClientPtr c(new httpsClient);
    c->curl = curl_easy_init();
    c->caFile = caFile;
    c->limitMs = static_cast<long>(std::max<Nanos>(limit / 1'000'000, 1));
    return c;
}

httpsAnswer httpsPost(httpsClient& client, std::string_view url, const std::vector<httpsHeader>& headers,
                      std::string_view body, std::size_t answerLimit) {
    httpsAnswer answer;
    if (client.curl == nullptr) return answer;

    curl_slist* list = nullptr;
    bool built = true;
    for (const httpsHeader& h : headers) {
        std::string line = h.name + ": " + h.value;
        curl_slist* next = curl_slist_append(list, line.c_str());
        wipeText(line);
        if (next == nullptr) {
            built = false;
            break;
        }
        list = next;
    }
    // libcurl would otherwise wait for "100 Continue" before sending a larger body.
    if (built) {
        curl_slist* next = curl_slist_append(list, "Expect:");
        if (next == nullptr) built = false;
        else list = next;
    }

    libcurl::boundedBody sink{&answer.body, answerLimit};
    int sendings = 0;
    const std::string target(url);
    if (built && configure(client, target, list, body, &sink, &sendings)) {
        const CURLcode code = curl_easy_perform(client.curl);
        long status = 0;
        curl_easy_getinfo(client.curl, CURLINFO_RESPONSE_CODE, &status);
        answer.answered = status > 0 && sendings == 1;
        answer.status = static_cast<int>(status);
        answer.bodyFailed = code != CURLE_OK;
        // Nothing of this request (the header list with the key) stays attached to the handle.
        curl_easy_setopt(client.curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(client.curl, CURLOPT_POSTFIELDS, nullptr);
    }
    freeHeaders(list);
    if (!answer.answered) answer.body.clear();
    return answer;
}

}  // namespace cv::platform
