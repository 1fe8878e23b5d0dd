// Main thread only.
#include "kelvo/portal/PortalHttp.h"

#include "kelvo/language/Language.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace vx::host {

namespace {

QString Tr(const char16_t* text) { return QString::fromStdU16String(TranslateText(text)); }

} // namespace

QByteArray EncodeFormFields(const TVxFormFields& fields)
{
    QByteArray out;
    for (const auto& [name, value] : fields) {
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
    FManager->setCookieJar(new QNetworkCookieJar(FManager.get()));
}

TVxPortalHttp::~TVxPortalHttp()
{
    for (QNetworkReply* reply : FReplies) {
        reply->disconnect();
        reply->abort();
        delete reply;
    }
}

void TVxPortalHttp::Post(const std::string& url, const TVxFormFields& fields, const std::string& referer,
                         const std::string& extraHeader, TDone done)
{
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::UserAgentHeader, FProfile.UserAgent);
    if (!FProfile.Accept.isEmpty())
        request.setRawHeader("Accept", FProfile.Accept);
    if (!FProfile.AcceptLanguage.isEmpty())
        request.setRawHeader("Accept-Language", FProfile.AcceptLanguage);
    if (!referer.empty())
        request.setRawHeader("Referer", QByteArray::fromStdString(referer));
    if (const size_t colon = extraHeader.find(':'); colon != std::string::npos && colon > 0)
        request.setRawHeader(QByteArray::fromStdString(extraHeader.substr(0, colon)).trimmed(),
                             QByteArray::fromStdString(extraHeader.substr(colon + 1)).trimmed());

    QNetworkReply* reply = FManager->post(request, EncodeFormFields(fields));
    FReplies.insert(reply);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    auto timedOut = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [this, reply, timedOut, done = std::move(done)] { Finish(reply, *timedOut, done); });
    timer->start(FTimeoutMs);
}

void TVxPortalHttp::Finish(QNetworkReply* reply, bool timedOut, const TDone& done)
{
    // The callback may free this client (and with it the reply): it runs last,
    // on its own copy.
    const TDone call = done;
    FReplies.erase(reply);
    reply->deleteLater();
    TVxHttpResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut) {
        result.Error = Tr(u"no answer within %1 seconds").arg((FTimeoutMs + 999) / 1000);
    } else if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        result.Error = Tr(u"the server answered with status %1").arg(status.toInt());
        if (!phrase.isEmpty())
            result.Error += QStringLiteral(" (%1)").arg(phrase);
    } else if (reply->error() != QNetworkReply::NoError) {
        result.Error = reply->errorString();
    } else {
        result.Ok = true;
        result.Body = reply->readAll();
    }
    call(result);
}

} // namespace vx::host
