// Form posts to the organisation's web services. Each client keeps its own
// cookie jar, so a session cookie of a sign-in goes with every later request
// of that client; answers arrive asynchronously and every request ends after
// a time-out, so no window waits on the network. Main thread only.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace vx::host {

// Fields of a form post, in their order: name and value as UTF-8.
using TVxFormFields = std::vector<std::pair<std::string, std::string>>;

// "name=value&..." with both sides percent-encoded.
QByteArray EncodeFormFields(const TVxFormFields& fields);

struct TVxHttpResult {
    bool Ok = false; // an answer with a success status arrived
    QString Error;   // otherwise why not, for the user
    QByteArray Body; // the answer; with an error status, its start
};

// What the client says of itself in every request.
struct TVxHttpProfile {
    QByteArray UserAgent;
    QByteArray Accept;         // none when empty
    QByteArray AcceptLanguage; // none when empty
};

class TVxPortalHttp {
public:
    using TDone = std::function<void(const TVxHttpResult&)>;
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit TVxPortalHttp(TVxHttpProfile profile);
    ~TVxPortalHttp(); // pending requests end without calling back
    TVxPortalHttp(const TVxPortalHttp&) = delete;
    TVxPortalHttp& operator=(const TVxPortalHttp&) = delete;

    // Posts the fields to the address; `referer` and `extraHeader` (a header
    // line "name:value") go along when not empty. `done` runs once, later.
    void Post(const std::string& url, const TVxFormFields& fields, const std::string& referer,
              const std::string& extraHeader, TDone done);

    // Posts the file as the one part `partName` of a multipart form, read
    // from disk as it goes (never whole); the request ends when no byte
    // moves either way for `stallMs`. The same headers as Post.
    void PostFile(const std::string& url, const std::string& partName, const std::string& filePath,
                  const std::string& contentType, const std::string& referer, const std::string& extraHeader,
                  int stallMs, TDone done);

    void SetTimeout(int milliseconds) { FTimeoutMs = milliseconds; }
    int Timeout() const { return FTimeoutMs; }
    // Requests sent and not yet answered.
    int Pending() const { return static_cast<int>(FReplies.size()); }
    // Ends every pending request without calling back.
    void Cancel();
    // Drops every cookie kept so far (a session of an account that left).
    void ForgetCookies();

private:
    QNetworkRequest Request(const std::string& url, const std::string& referer, const std::string& extraHeader) const;
    // Ends the reply when `limitMs` pass: from now, or, with `stall`, from its last byte moved.
    void Watch(QNetworkReply* reply, int limitMs, bool stall, TDone done);
    void Finish(QNetworkReply* reply, bool timedOut, bool stall, int limitMs, const TDone& done);

    TVxHttpProfile FProfile;
    int FTimeoutMs = kDefaultTimeoutMs;
    std::unique_ptr<QNetworkAccessManager> FManager;
    std::set<QNetworkReply*> FReplies;
};

} // namespace vx::host
