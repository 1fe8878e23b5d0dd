// Main thread only.
#include "kelvo/portal/WebSignOn.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/portal/PortalConfig.h"
#include "kelvo/portal/SignOnPage.h"
#include "kelvo/portalanswers/PortalAnswers.h"
#include "platform/text/WideString.h"

#include <QCoreApplication>
#include <QTimer>


namespace vx::host {

// Posts the current login name and password to the LoginUrl of config.ini and ends either with a
// page opened in the browser or with a warning box. Both public actions go through SignOn, which
// checks the configuration before it sends anything and finishes in the callback of the post. They
// share FHttp, so EndLogin has one client to cancel and one set of cookies to drop when the
// account leaves.
void ShowPortalWarning(const QString& text)
{
    ShowMessageBox(TranslateText(u"提示"), text.toStdU16String(), 2);
}

QString OAInfoProblem(const TVxOAInfo& info)
{
    // SignOn goes on when this text is empty, so a check result that must stop it needs a text of
    // its own here.
    switch (CheckOAInfo(info)) {
    case TVxLoginUrlCheck::Ok: return {};
    case TVxLoginUrlCheck::Refused: return QString::fromStdString(info.Refusal);
    case TVxLoginUrlCheck::NotConfigured: return Tr(u"请正确配置config.ini文件");
    case TVxLoginUrlCheck::NotWebAddress:
        return Tr(u"The LoginUrl of config.ini is no http or https address: %1")
            .arg(QString::fromStdString(info.LoginUrl));
    case TVxLoginUrlCheck::PlainRefused:
        return Tr(u"The password is sent only over https, and the LoginUrl of config.ini is %1. "
                  u"Set AllowPlainHttp=1 in its section OAInfo to send it unencrypted.")
            .arg(QString::fromStdString(info.LoginUrl));
    }
    return {};
}

void TellOfMissingBrowser()
{
    // The inner lambda copies url because it runs from the event loop, when the reference passed
    // to the handler may be gone. With the application object as context, a box still pending is
    // dropped if that object is destroyed first.
    SetBrowserMissingNotice([](const QString& url) {
        // After the click that asked (a page's handler, a menu) has returned.
        QTimer::singleShot(0, QCoreApplication::instance(), [url] {
            ShowPortalWarning(Tr(u"No web browser could be started. Open this address in one: %1")
                                  .arg(OutsideText(url, kOutsideHeadingLimit)));
        });
    });
}

TVxWebSignOn::TVxWebSignOn() : FHttp(TVxHttpProfile{kSignOnUserAgent, {}, {}}) {}

void TVxWebSignOn::EndLogin()
{
    // Cancelling comes first, so that the cookies are cleared when no answer for the old login is
    // awaited.
    FHttp.Cancel();
    FHttp.ForgetCookies();
}

void TVxWebSignOn::Ac_OAExecute() { SignOn(false); }

void TVxWebSignOn::Ac_NetDiskExecute() { SignOn(true); }

void TVxWebSignOn::SignOn(bool netDisk)
{
    const TVxOAInfo info = ReadOAInfo();
    // Checked before the login is read, so an unusable configuration puts neither name nor
    // password into a request.
    if (const QString problem = OAInfoProblem(info); !problem.isEmpty()) {
        ShowPortalWarning(problem);
        return;
    }
    TVxFormFields fields{{info.UserField, WideToUtf8(LoginName())}, {info.PasswordField, WideToUtf8(LoginPassword())}};
    // The one difference between the two actions: the network disk adds a third field, whose name
    // also comes from config.ini.
    if (netDisk)
        fields.emplace_back(info.ActionField, "edisk");
    // The callback captures nothing, as info and fields are locals of a call that may have
    // returned before the answer comes.
    FHttp.Post(info.LoginUrl, fields, info.LoginUrl, info.ExtraHeader, [](const TVxHttpResult& result) {
        if (!result.Ok) {
            ShowPortalWarning(Tr(u"The portal could not sign you on: %1").arg(result.Error));
            return;
        }
        const TVxSignOnAnswer answer = ParseSignOnAnswer(result.Body.toStdString());
        // Every kind but Success returns here, so the code below can rely on Url having been read
        // from the answer.
        switch (answer.Kind) {
        case TVxSignOnAnswer::TKind::NotJson:
            ShowPortalWarning(Tr(u"The portal could not sign you on: its answer is no JSON object."));
            return;
        case TVxSignOnAnswer::TKind::Fail: ShowPortalWarning(QString::fromStdString(answer.Msg)); return;
        case TVxSignOnAnswer::TKind::Unknown: ShowPortalWarning(Tr(u"发生未知错误")); return;
        case TVxSignOnAnswer::TKind::Success: break;
        }
        // Success says nothing about the "url" member, which reads as empty text when it is
        // absent, so the address is checked before it is used.
        if (!IsWebAddress(answer.Url)) {
            ShowPortalWarning(Tr(u"The portal signed you on but answered no web address to open: %1")
                                  .arg(QString::fromStdString(answer.Url)));
            return;
        }
        // The address carries the sign-on: the browser reads it from a page of
        // this user's, never from its command line. Without a browser (none
        // installed, none the desktop names) the user still gets that page.
        const TVxSignOnPage page = OpenSignOnPage(QString::fromStdString(answer.Url));
        // An empty Page means there is nothing to open, and Error tells why. A Page without Opened
        // exists but reached no browser, so its place is shown instead. When it opened, no box
        // appears.
        if (page.Page.isEmpty())
            ShowPortalWarning(Tr(u"The portal signed you on, but its page cannot be opened: %1").arg(page.Error));
        else if (!page.Opened)
            ShowPortalWarning(Tr(u"No web browser could be started. Open this address in one within a minute: %1")
                                  .arg(page.Page));
    });
}

} // namespace vx::host
