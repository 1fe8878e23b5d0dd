/*
 * Wraps one libcurl easy handle that the constructor sets up once and Post reuses, so options,
 * cookies and open connections carry over between posts. Post sets the URL and body, then blocks
 * in curl_easy_perform while Impl::Write gathers the answer in the shared Impl. A curl failure or
 * an oversized answer becomes an exception, while the HTTP status is handed back for the caller to
 * judge. The buffer and flags belong to one transfer, so calls to Post must not overlap.
 */
#include "REZAVoz/oxel/stream/HttpPoster.h"

#include "platform/com/Errors.h"

#include <curl/curl.h>

#include <mutex>
#include <sstream>

namespace vx {

namespace {

void GlobalInit()
{
    // curl_easy_init would run the global set-up itself if nobody had, which not every libcurl
    // does thread-safely; call_once gives posters built on different threads one run.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

curl_proxytype ProxyType(ProxySettings::Kind kind)
{
    switch (kind) {
    case ProxySettings::Kind::Socks4: return CURLPROXY_SOCKS4;
    case ProxySettings::Kind::Socks4a: return CURLPROXY_SOCKS4A;
    // The proxy resolves the host name here and for SOCKS4a; with plain SOCKS4 curl looks it up
    // locally.
    case ProxySettings::Kind::Socks5: return CURLPROXY_SOCKS5_HOSTNAME;
    default: return CURLPROXY_HTTP;
    }
}

} // namespace

// curl keeps raw pointers to this object and its error buffer, so it must stay at one address; the
// heap allocation gives it that.
struct THttpPoster::Impl {
    std::unique_ptr<CURL, EasyDeleter> curl;
    ListPtr headers;
    std::size_t maxBody = 0;
    std::string response;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        // An answer of exactly maxBody bytes passes. With a bound of 100 and 90 held, a chunk of
        // 20 is refused whole; returning 0 instead of 20 makes curl abort the transfer.
        if (self->response.size() + n > self->maxBody) {
            self->tooLarge = true;
            return 0;
        }
        self->response.append(data, n);
        return n;
    }

    void Check(CURLcode code, const char* what) const
    {
        if (code != CURLE_OK)
            throw Exception(std::string(what) + ": " + curl_easy_strerror(code));
    }
};

THttpPoster::THttpPoster(const TConnectionSettings& settings, std::size_t maxBody) : impl_(std::make_unique<Impl>())
{
    GlobalInit();
    impl_->curl.reset(curl_easy_init());
    if (!impl_->curl)
        throw Exception("The HTTP client could not be created");
    impl_->maxBody = maxBody;
    CURL* c = impl_->curl.get();
    const auto set = [this](CURLcode code) { impl_->Check(code, "HTTP client set-up"); };
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error));
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(c, CURLOPT_COOKIEFILE, "")); // the cookie store, in memory
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::Write));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, impl_.get()));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    if (!settings.caFile.empty())
        set(curl_easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str()));
    // One file serves as certificate and key, so it must hold both in PEM, curl's default format.
    if (!settings.sslCert.empty()) {
        set(curl_easy_setopt(c, CURLOPT_SSLCERT, settings.sslCert.c_str()));
        set(curl_easy_setopt(c, CURLOPT_SSLKEY, settings.sslCert.c_str()));
    }
    if (settings.connectTimeout.count() > 0)
        set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count())));
    // Bounds the whole post, connecting and waiting for the answer included; zero leaves it
    // without a limit.
    if (settings.writeTimeout.count() > 0)
        set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.writeTimeout.count())));
    // The profile decides the proxy; curl would otherwise take one from the
    // environment.
    const ProxySettings& proxy = settings.proxy;
    if (proxy.kind == ProxySettings::Kind::None || proxy.host.empty()) {
        set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
    } else {
        set(curl_easy_setopt(c, CURLOPT_PROXY, proxy.host.c_str()));
        set(curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxy.port)));
        set(curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(ProxyType(proxy.kind))));
        if (proxy.authentication) {
            set(curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.username.c_str()));
            set(curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.password.c_str()));
        }
    }
    // curl does not copy the list, so Impl keeps it for later posts.
    impl_->headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
    set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, impl_->headers.get()));
}

THttpPoster::~THttpPoster() = default;

THttpAnswer THttpPoster::Post(const std::string& url, const std::string& body)
{
    CURL* c = impl_->curl.get();
    impl_->response.clear();
    impl_->tooLarge = false;
    impl_->error[0] = '\0';
    impl_->Check(curl_easy_setopt(c, CURLOPT_URL, url.c_str()), "HTTP URL");
    impl_->Check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())), "HTTP body");
    // curl reads the body in place, which works because the transfer ends before this call
    // returns. The explicit size lets it contain zero bytes.
    impl_->Check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()), "HTTP body");
    const CURLcode code = curl_easy_perform(c);
    // Tested before the curl code: the abort from Write also shows up there, as a plain write
    // error.
    if (impl_->tooLarge)
        throw Exception("The HTTP answer is too large");
    if (code != CURLE_OK)
        throw Exception(impl_->error[0] ? std::string(impl_->error) : std::string(curl_easy_strerror(code)));

    THttpAnswer answer;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(impl_->response);
    impl_->response.clear();
    // The store keeps only cookies the server may set for this URL; lines in
    // the Netscape form: domain, tail match, path, secure, expiry, name, value.
    curl_slist* cookies = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
        const ListPtr list(cookies);
        for (const curl_slist* item = cookies; item; item = item->next) {
            std::istringstream fields(item->data);
            std::string field[7];
            int n = 0;
            // Splits at six tabs and leaves the rest to the value. An empty value gives getline
            // nothing to read, so n stops at 6 and the id is an empty string, which differs from
            // no cookie at all.
            while (n < 7 && std::getline(fields, field[n], n < 6 ? '\t' : '\n'))
                ++n;
            if (n >= 6 && field[5] == "ID")
                answer.id = n == 7 ? field[6] : std::string();
        }
    }
    return answer;
}

} // namespace vx
