// HTTP for the gateway talk over libcurl's easy interface.
#include "REZAVoz/jingle2/net/UPnPHttp.h"

#include <curl/curl.h>

#include <memory>

namespace vx {
namespace {

// Performs a single HTTP exchange through a libcurl handle created for that call. Write collects
// the body in a Sink on the caller's stack, and the answer is marked ok only when the transfer
// completed within the size limit. No state is kept between calls.
struct Sink {
    std::string body;
    bool tooLarge = false;
};

// Returning fewer bytes than were offered makes libcurl abort the transfer. This enforces the
// limit when no length was announced, where CURLOPT_MAXFILESIZE_LARGE cannot refuse in advance. A
// body of exactly kUPnPMaxAnswer bytes still passes.
std::size_t Write(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > kUPnPMaxAnswer) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

TUPnPHttpAnswer UPnPHttpRequest(const std::string& url, const std::vector<std::string>& headers,
                                const std::string* postBody, long timeoutMs)
{
    TUPnPHttpAnswer answer;
    if (UrlHost(url).empty())
        return answer;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return answer;
    std::unique_ptr<curl_slist, ListDeleter> list;
    // The append returns the head of the list, so ownership is released for the call and taken
    // back from its result.
    for (const auto& h : headers)
        list.reset(curl_slist_append(list.release(), h.c_str()));
    Sink sink;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kUPnPMaxAnswer));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    // libcurl does not copy these bytes, so the caller's string must stay unchanged until
    // curl_easy_perform returns. The explicit size lets the body contain zero bytes.
    if (postBody) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    }
    if (curl_easy_perform(c) != CURLE_OK || sink.tooLarge)
        return answer;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.ok = true;
    answer.body = std::move(sink.body);
    return answer;
}

std::string UrlHost(const std::string& url)
{
    constexpr std::string_view scheme = "http://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0)
        return {};
    const std::size_t start = scheme.size();
    std::size_t end = url.find_first_of(":/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string host = url.substr(start, end - start);
    if (host.find('@') != std::string::npos)
        return {};
    return host;
}

} // namespace vx
