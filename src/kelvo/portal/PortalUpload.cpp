// Main thread only.
#include "kelvo/portal/PortalUpload.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/portal/WebSignOn.h"
#include "kelvo/portalanswers/PortalAnswers.h"

#include <QObject>
#include <QTimer>

namespace vx::host {

namespace {

// The portal's answers are UTF-8 and Qt's texts are QString; both overloads turn them into the
// form the events take.
WideString W(const QString& text) { return text.toStdU16String(); }
WideString W(const std::string& text) { return Utf8ToWide(text); }

} // namespace

// A function the caller left empty gets the current login. It is called in Next, not here, so a
// changed login holds from the next file on.
TVxPortalUpload::TVxPortalUpload(TEvents events, TLogin login)
    : FEvents(std::move(events)), FLogin(std::move(login)), FContext(std::make_unique<QObject>())
{
    if (!FLogin.UserName)
        FLogin.UserName = [] { return WideToUtf8(LoginName()); };
    if (!FLogin.Password)
        FLogin.Password = [] { return WideToUtf8(LoginPassword()); };
}

// Defined here, where QObject is a complete type, which the unique_ptr needs to delete it. Freeing
// FHttp ends its request without a callback, and freeing FContext drops a queued Done step.
TVxPortalUpload::~TVxPortalUpload() = default;

// With a file under way the path just waits; Done fetches it later.
void TVxPortalUpload::Add(const std::string& path)
{
    FQueue.push_back(path);
    if (!FRunning)
        Next();
}

// Takes files until one is posted, then returns; the answer continues in LoggedIn. A file the
// configuration rules out gets a warning and is dropped, so with a bad config.ini three queued
// files give three warnings and an empty queue.
void TVxPortalUpload::Next()
{
    while (!FQueue.empty()) {
        const std::string path = FQueue.front();
        FQueue.pop_front();
        // The configuration is read afresh for every file.
        const TVxOAInfo info = ReadOAInfo();
        const TVxLoginUrlCheck check = CheckOAInfo(info);
        if (check == TVxLoginUrlCheck::NotConfigured) {
            FEvents.Warning(TranslateText(u"请正确配置config.ini文件"));
            continue;
        }
        if (check != TVxLoginUrlCheck::Ok) {
            FEvents.Warning(W(OAInfoProblem(info)));
            continue;
        }
        // Set before the notice goes out, so an Add made from within it queues the file and does
        // not start a second one.
        FRunning = true;
        FPath = path;
        FEvents.Notice(TranslateText(u"正在后台传送文件，文件传送完成将消息通知您，请忽关闭此聊天窗口........"));
        // A client per file: its cookies carry the sign-on to the upload.
        FHttp = std::make_unique<TVxPortalHttp>(TVxHttpProfile{kSignOnUserAgent, {}, {}});
        // This bounds the sign-on as a whole, since Post counts from its start. The upload gets
        // FStallMs again as a limit on standing still.
        FHttp->SetTimeout(FStallMs);
        const TVxFormFields fields{{info.UserField, FLogin.UserName()},
                                   {info.PasswordField, FLogin.Password()},
                                   {info.ActionField, "im"}};
        DebugMsg("portal upload: signing on at " + info.LoginUrl + " for " + path);
        // The callback holds copies of info and path, so the upload uses the configuration the
        // sign-on used, even if config.ini changes in between. Holding this is sound because FHttp
        // is a member and calls nothing back once freed.
        FHttp->Post(info.LoginUrl, fields, info.LoginUrl, info.ExtraHeader,
                    [this, info, path](const TVxHttpResult& result) { LoggedIn(info, path, result); });
        return;
    }
}

// Second step of a file. It runs inside FHttp's callback, where the client must stay alive; the
// upload needs its session cookie, and the ways out through Fail free it later in Done.
void TVxPortalUpload::LoggedIn(const TVxOAInfo& info, const std::string& path, const TVxHttpResult& result)
{
    if (!result.Ok)
        return Fail(W(result.Error));
    const TVxUploadAnswer answer = ParseUploadAnswer(result.Body.toStdString());
    if (answer.Kind == TVxSignOnAnswer::TKind::Fail)
        return Fail(W(answer.Msg));
    if (answer.Kind != TVxSignOnAnswer::TKind::Success)
        return Fail(TranslateText(u"发生未知错误"));
    // The portal names where the file goes; only a web address is posted to.
    if (answer.UploadUrl.empty())
        return Fail({}); // the portal declined it without a word
    if (!IsWebAddress(answer.UploadUrl))
        return Fail(TranslateText(u"文件传送过程中发生未知错误"));
    DebugMsg("portal upload: posting " + path + " to " + answer.UploadUrl);
    // The download address comes with this first answer, not with the upload's, so it is carried
    // along to Posted.
    const std::string download = answer.DownloadUrl;
    FHttp->PostFile(answer.UploadUrl, "imfile", path, "application/x-msdownload", info.LoginUrl, info.ExtraHeader,
                    FStallMs, [this, download](const TVxHttpResult& posted) { Posted(download, posted); });
}

// Last step. A file counts as sent when the request succeeded, the portal's answer says Success
// and the download address from the sign-on is a web address.
void TVxPortalUpload::Posted(const std::string& downloadUrl, const TVxHttpResult& result)
{
    // With an error status Body holds the start of the answer, which may still parse as a refusal
    // with a message. Otherwise the transport's text is used.
    if (!result.Ok) {
        // A refusal in the portal's own words says why.
        const TVxUploadAnswer refusal = ParseUploadAnswer(result.Body.toStdString());
        return Fail(refusal.Kind == TVxSignOnAnswer::TKind::Fail && !refusal.Msg.empty() ? W(refusal.Msg)
                                                                                         : W(result.Error));
    }
    const TVxUploadAnswer answer = ParseUploadAnswer(result.Body.toStdString());
    // The peer gets a link only to a web address.
    if (answer.Kind == TVxSignOnAnswer::TKind::Success && !IsWebAddress(downloadUrl)) {
        DebugMsg("portal upload: no link sent for the download address " + downloadUrl);
        return Fail(TranslateText(u"文件传送过程中发生未知错误"));
    }
    if (answer.Kind == TVxSignOnAnswer::TKind::Fail)
        return Fail(W(answer.Msg));
    if (answer.Kind != TVxSignOnAnswer::TKind::Success)
        return Fail(TranslateText(u"文件传送过程中发生未知错误"));
    FEvents.Notice(TranslateText(u"文件已传送完成，已通知对方接收文件!"));
    // The name is the one in the portal's second answer, which may differ from the local file's.
    FEvents.Uploaded(downloadUrl, answer.FileName);
    Done();
}

// An empty reason skips the warning box, but the notice still goes out and the queue still moves
// on.
void TVxPortalUpload::Fail(const WideString& why)
{
    // The conversation said the file was on its way: it says that it is not.
    if (!why.empty())
        FEvents.Warning(why);
    // The last part of the path: /home/u/a.txt gives a.txt.
    const QString name = QString::fromStdString(FPath).section(u'/', -1);
    FEvents.Notice(W(why.empty() ? Tr(u"The file %1 was not sent.").arg(name)
                                 : Tr(u"The file %1 was not sent: %2").arg(name, QString::fromStdU16String(why))));
    Done();
}

// FRunning stays true until the timer fires, so an Add in between just queues. The next file
// starts with a new client and signs on again.
void TVxPortalUpload::Done()
{
    // Out of the client's callback: the client goes, then the next file.
    QTimer::singleShot(0, FContext.get(), [this] {
        FHttp.reset();
        FRunning = false;
        Next();
    });
}

} // namespace vx::host
