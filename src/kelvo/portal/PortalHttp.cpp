// Main thread only.
#include "kelvo/portal/PortalHttp.h"

#include <utility>

#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace vx::host {

namespace {

// The most read of an answer that refused a request.
constexpr qint64 kLongestReason = 4096;

} // namespace

// Fields go out in their order and a repeated name is sent again, not merged. Names and values are
// encoded separately, so their own signs cannot be taken for separators: {"a","1 2"}, {"b","x&y"}
// gives a=1%202&b=x%26y. No fields give an empty body.
QByteArray EncodeFormFields(const TVxFormFields& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // Once the first field is written, out holds at least its '=', even when name and value
        // are both empty, so the test is right from the second field on.
        if (!out.isEmpty())
            out += '&';
        out += QByteArray::fromStdString(name).toPercentEncoding();
        out += '=';
        out += QByteArray::fromStdString(value).toPercentEncoding();
    }
    return out;
}

TVxPortalHttp::TVxPortalHttp(TVxHttpProfile profile)
    : FProfile(std::move(profile)), FManager(std::make_unique<QNetworkAccessManager>())
{
    // The manager becomes the jar's owner. The jar keeps its cookies in memory, so they end with
    // this client.
    FManager->setCookieJar(new QNetworkCookieJar(FManager.get()));
}

TVxPortalHttp::~TVxPortalHttp()
{
    // The signals are cut before abort(), which would otherwise emit finished at once: Finish
    // would then erase from FReplies during this loop and call back into an owner that may be half
    // destroyed.
    for (QNetworkReply* reply : FReplies) {
        reply->disconnect();
        reply->abort();
        delete reply;
    }
}

void TVxPortalHttp::ForgetCookies()
{
    // The manager frees the jar it made before.
    FManager->setCookieJar(new QNetworkCookieJar(FManager.get()));
}

void TVxPortalHttp::Cancel()
{
    // Later, not now: a reply's own signal may be on the stack.
    for (QNetworkReply* reply : std::exchange(FReplies, {})) {
        // The set was emptied by the exchange, so Pending() is 0 already and the loop walks a copy
        // of its own. As in the destructor, disconnect comes before abort so that Finish does not
        // run.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
}

QNetworkRequest TVxPortalHttp::Request(const std::string& url, const std::string& referer,
                                       const std::string& extraHeader) const
{
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setHeader(QNetworkRequest::UserAgentHeader, FProfile.UserAgent);
    if (!FProfile.Accept.isEmpty())
        request.setRawHeader("Accept", FProfile.Accept);
    if (!FProfile.AcceptLanguage.isEmpty())
        request.setRawHeader("Accept-Language", FProfile.AcceptLanguage);
    if (!referer.empty())
        request.setRawHeader("Referer", QByteArray::fromStdString(referer));
    // The first colon splits the line, so "X-A: b:c" gives the name X-A and the value b:c. A line
    // without a colon, or with nothing before it, adds no header.
    if (const size_t colon = extraHeader.find(':'); colon != std::string::npos && colon > 0)
        request.setRawHeader(QByteArray::fromStdString(extraHeader.substr(0, colon)).trimmed(),
                             QByteArray::fromStdString(extraHeader.substr(colon + 1)).trimmed());
    return request;
}

// The limit is taken from FTimeoutMs at this moment, so a later SetTimeout leaves a running
// request alone. It covers the whole exchange and is not restarted by progress.
void TVxPortalHttp::Post(const std::string& url, const TVxFormFields& fields, const std::string& referer,
                         const std::string& extraHeader, TDone done)
{
    QNetworkRequest request = Request(url, referer, extraHeader);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    Watch(FManager->post(request, EncodeFormFields(fields)), FTimeoutMs, false, std::move(done));
}

void TVxPortalHttp::PostFile(const std::string& url, const std::string& partName, const std::string& filePath,
                             const std::string& contentType, const std::string& referer,
                             const std::string& extraHeader, int stallMs, TDone done)
{
    // The unique_ptr frees the file on the early return; further down the form takes it over.
    auto file = std::make_unique<QFile>(QString::fromStdString(filePath));
    if (!file->open(QIODevice::ReadOnly)) {
        // The text is made now, because the QFile is gone when the timer fires. The timer has the
        // manager as its context, so a client freed in the meantime drops the answer.
        const QString error = Tr(u"the file %1 cannot be read: %2")
                                  .arg(QString::fromStdString(filePath), file->errorString());
        // Later, as every answer comes.
        QTimer::singleShot(0, FManager.get(), [error, done = std::move(done)] {
            TVxHttpResult result;
            result.Error = error;
            done(result);
        });
        return;
    }
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    // The name as the form's quoted text: quotes and line ends would end it.
    QString name = QFileInfo(*file).fileName();
    // A file named a"b.txt is announced as a_b.txt; the file on disk keeps its name.
    name.replace(QLatin1Char('"'), QLatin1Char('_')).replace(QLatin1Char('\r'), QLatin1Char('_'))
        .replace(QLatin1Char('\n'), QLatin1Char('_'));
    // Both names go in with one arg call, so a "%2" inside the first is not filled in by the
    // second.
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"")
                       .arg(QString::fromStdString(partName), name)
                       .toUtf8());
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(contentType));
    // The part does not own its device, and the upload reads from it long after this method has
    // returned. So the file belongs to the form, and the form to the reply: all three go together.
    part.setBodyDevice(file.get());
    file.release()->setParent(form);
    form->append(part);
    QNetworkReply* reply = FManager->post(Request(url, referer, extraHeader), form);
    form->setParent(reply);
    Watch(reply, stallMs, true, std::move(done));
}

// One timer serves both kinds of limit: without stall it is started once, with stall each progress
// signal starts it anew. It is a child of the reply and cannot outlive it.
void TVxPortalHttp::Watch(QNetworkReply* reply, int limitMs, bool stall, TDone done)
{
    FReplies.insert(reply);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    // Shared by the two lambdas. It must be set before abort(), since that emits finished at once
    // and Finish would otherwise see an ordinary cancelled reply.
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    if (stall) {
        const auto moved = [timer, limitMs] { timer->start(limitMs); };
        QObject::connect(reply, &QNetworkReply::uploadProgress, timer, moved);
        QObject::connect(reply, &QNetworkReply::downloadProgress, timer, moved);
    }
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [this, reply, timedOut, stall, limitMs, done = std::move(done)] {
                         Finish(reply, *timedOut, stall, limitMs, done);
                     });
    // With stall this covers the time before the first progress signal too, such as a server that
    // cannot be reached.
    timer->start(limitMs);
}

void TVxPortalHttp::Finish(QNetworkReply* reply, bool timedOut, bool stall, int limitMs, const TDone& done)
{
    // The callback may free this client (and with it the reply): it runs last,
    // on its own copy.
    const TDone call = done;
    // The reply leaves the set before the callback runs, so Pending() no longer counts it and a
    // Cancel() made from the callback does not touch it.
    FReplies.erase(reply);
    reply->deleteLater();
    TVxHttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The time-out is asked first, because the aborted reply also carries an error whose text
    // would only say that it was cancelled.
    if (timedOut) {
        // Rounded up to whole seconds: 30000 gives 30, 1500 gives 2, and a limit of 1 ms still
        // reads as 1.
        result.Error = stall ? Tr(u"nothing moved for %1 seconds").arg((limitMs + 999) / 1000)
                             : Tr(u"no answer within %1 seconds").arg((limitMs + 999) / 1000);
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        // Tested before reply->error(), since Qt reports an error for such answers too. A 404
        // reads "status 404 (Not Found)"; a server that sends no phrase gets the number alone.
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        result.Error = Tr(u"the server answered with status %1").arg(status.toInt());
        if (!phrase.isEmpty())
            result.Error += QStringLiteral(" (%1)").arg(phrase);
        // The server's own reason, when it wrote one in words.
        result.Body = reply->read(kLongestReason);
        // An HTML error page would be noise in a message, so its text stays out. Of plain text the
        // first line is added: "Quota full" and a second line "id 7" gives ": Quota full". Body
        // keeps what was read for the caller to parse.
        if (reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(u"text/plain")) {
            const QString reason = QString::fromUtf8(result.Body).section(u'\n', 0, 0).trimmed();
            if (!reason.isEmpty())
                result.Error += QStringLiteral(": ") + reason;
        }
    } else if (reply->error() != QNetworkReply::NoError) {
        // Here no status came, as with an unknown host, or a success status came but the transfer
        // broke off.
        result.Error = reply->errorString();
    } else {
        result.Ok = true;
        result.Body = reply->readAll();
    }
    call(result);
}

} // namespace vx::host
