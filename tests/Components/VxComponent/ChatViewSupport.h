// Helpers of the chat-view tests: a message double, waiting for a view, and
// reading from its page. Main thread only.
#pragma once

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxComObj.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QVariant>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <optional>

namespace vxtest {

class ViewMessage : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxXMPPMessage> {
public:
    vx::WideString From, To, Subject, Body, HtmlBody, Thread, Url, UrlDesc;
    vx::TVxXMPPMessageType Type = vx::XMPPmtChat;
    double Stamp = 46000.5; // 2025-12-09 12:00

    vx::HRESULT Clone(vx::IVxXMPPMessage** r) override
    {
        auto copy = vx::MakeCom<ViewMessage>();
        copy->From = From, copy->To = To, copy->Subject = Subject, copy->Body = Body, copy->HtmlBody = HtmlBody;
        copy->Type = Type, copy->Stamp = Stamp, copy->Url = Url, copy->UrlDesc = UrlDesc;
        *r = static_cast<vx::IVxXMPPMessage*>(copy.Detach());
        return vx::S_OK;
    }
    vx::HRESULT Get_FromJID(vx::WideString* r) override { return *r = From, vx::S_OK; }
    vx::HRESULT Set_FromJID(const vx::WideString& v) override { return From = v, vx::S_OK; }
    vx::HRESULT Get_ToJID(vx::WideString* r) override { return *r = To, vx::S_OK; }
    vx::HRESULT Set_ToJID(const vx::WideString& v) override { return To = v, vx::S_OK; }
    vx::HRESULT Get_MessageType(vx::TVxXMPPMessageType* r) override { return *r = Type, vx::S_OK; }
    vx::HRESULT Set_MessageType(vx::TVxXMPPMessageType v) override { return Type = v, vx::S_OK; }
    vx::HRESULT Get_Subject(vx::WideString* r) override { return *r = Subject, vx::S_OK; }
    vx::HRESULT Set_Subject(const vx::WideString& v) override { return Subject = v, vx::S_OK; }
    vx::HRESULT Get_Body(vx::WideString* r) override { return *r = Body, vx::S_OK; }
    vx::HRESULT Set_Body(const vx::WideString& v) override { return Body = v, vx::S_OK; }
    vx::HRESULT Get_HtmlBody(vx::WideString* r) override { return *r = HtmlBody, vx::S_OK; }
    vx::HRESULT Set_HtmlBody(const vx::WideString& v) override { return HtmlBody = v, vx::S_OK; }
    vx::HRESULT Get_OtherSubjects(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    vx::HRESULT Get_OtherBodys(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    vx::HRESULT Get_OtherHtmlBodys(vx::IVxWideStringList** r) override { return *r = nullptr, vx::E_NOTIMPL; }
    vx::HRESULT Get_Thread(vx::WideString* r) override { return *r = Thread, vx::S_OK; }
    vx::HRESULT Set_Thread(const vx::WideString& v) override { return Thread = v, vx::S_OK; }
    vx::HRESULT Get_Stamp(double* r) override { return *r = Stamp, vx::S_OK; }
    vx::HRESULT Set_Stamp(double v) override { return Stamp = v, vx::S_OK; }
    vx::HRESULT Get_UrlDesc(vx::WideString* r) override { return *r = UrlDesc, vx::S_OK; }
    vx::HRESULT Set_UrlDesc(const vx::WideString& v) override { return UrlDesc = v, vx::S_OK; }
    vx::HRESULT Get_Url(vx::WideString* r) override { return *r = Url, vx::S_OK; }
    vx::HRESULT Set_Url(const vx::WideString& v) override { return Url = v, vx::S_OK; }
    vx::HRESULT Get_XML(vx::WideString* r) override { return r->clear(), vx::S_OK; }
};

inline vx::ComPtr<ViewMessage> Msg(vx::WideString from, vx::WideString body, vx::WideString html = {})
{
    auto m = vx::MakeCom<ViewMessage>();
    m->From = std::move(from), m->To = u"me@kelvo.test", m->Body = std::move(body), m->HtmlBody = std::move(html);
    return m;
}

// Runs the loop until the condition holds; false after the limit (a limit on
// waiting, not a timing check).
inline bool WaitFor(const std::function<bool()>& done, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Runs a loop until the condition holds; false when it gave up.
using Waiter = std::function<bool(const std::function<bool()>&)>;

// The value of a script expression on the view's page, once the view's calls
// made so far have run (the view sends them first); `wait` runs the loop that
// brings the answer. The answer's slot is shared with the callback: one that
// comes after the wait gave up lands there, not on this frame.
inline QVariant Eval(vx::TVxHtmlEditor& view, const QString& expression, const Waiter& wait)
{
    const auto result = std::make_shared<std::optional<QVariant>>();
    view.RunScript(expression, [result](const QVariant& v) { *result = v; });
    wait([&] { return result->has_value(); });
    return result->value_or(QVariant());
}

inline QVariant Eval(vx::TVxHtmlEditor& view, const QString& expression)
{
    return Eval(view, expression, [](const std::function<bool()>& done) { return WaitFor(done); });
}

// Waits until the expression is neither undefined nor null.
inline QVariant EvalWhen(vx::TVxHtmlEditor& view, const QString& expression)
{
    QVariant v;
    WaitFor([&] {
        v = Eval(view, expression);
        return v.isValid() && !v.isNull();
    });
    return v;
}

// What the user sees: an expression on the view's page, run on the page
// object itself, beside the view. Nothing of the view runs, so what the view
// holds back stays held back and the answer shows it missing.
// A page that does not answer before `wait` gives up fails the test: a read
// that passed on no answer would pass on a page that never showed anything.
inline std::optional<QVariant> PageAnswer(vx::TVxHtmlEditor& view, const QString& expression, const Waiter& wait)
{
    const auto result = std::make_shared<std::optional<QVariant>>();
    view.page()->runJavaScript(expression, [result](const QVariant& v) { *result = v; });
    if (!wait([&] { return result->has_value(); }) && !result->has_value()) {
        ADD_FAILURE() << "the page did not answer " << expression.toStdString();
        return std::nullopt;
    }
    return *result;
}

inline QVariant PageValue(vx::TVxHtmlEditor& view, const QString& expression, const Waiter& wait)
{
    return PageAnswer(view, expression, wait).value_or(QVariant());
}

inline QVariant PageValue(vx::TVxHtmlEditor& view, const QString& expression)
{
    return PageValue(view, expression, [](const std::function<bool()>& done) { return WaitFor(done); });
}

// The texts of the page's nodes that match the selector, in the page's
// order and trimmed, once `done` holds for them (read from the page as above); what
// there is when the limit of seconds passes otherwise, and "<no answer>" (the
// test failed) when the page gave none.
inline QStringList PageTextsWhen(vx::TVxHtmlEditor& view, const QString& selector,
                                 const std::function<bool(const QStringList&)>& done, const Waiter& wait,
                                 int limitMs = 30000)
{
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact));
    const QString expression =
        QStringLiteral("JSON.stringify(Array.prototype.map.call(document.querySelectorAll(%1), "
                       "function (n) { return n.textContent.trim(); }))")
            .arg(quoted.mid(1).chopped(1));
    QStringList texts;
    QDeadlineTimer deadline(limitMs);
    for (;;) {
        texts.clear();
        const std::optional<QVariant> answer = PageAnswer(view, expression, wait);
        if (!answer)
            return {QStringLiteral("<no answer>")};
        for (const QJsonValue& v : QJsonDocument::fromJson(answer->toString().toUtf8()).array())
            texts << v.toString();
        // Each read is a round to the page: the loop turns between them.
        if (done(texts) || deadline.hasExpired())
            return texts;
    }
}

inline Waiter DefaultWaiter()
{
    return [](const std::function<bool()>& done) { return WaitFor(done); };
}

// Once there are at least `count` of them.
inline QStringList PageTexts(vx::TVxHtmlEditor& view, const QString& selector, int count,
                             const Waiter& wait = DefaultWaiter())
{
    return PageTextsWhen(view, selector, [count](const QStringList& t) { return t.size() >= count; }, wait);
}

// Once they are the expected ones, joined by spaces (for a readable failure).
inline std::string PageTextsAre(vx::TVxHtmlEditor& view, const QString& selector, const QStringList& expected,
                                const Waiter& wait = DefaultWaiter())
{
    return PageTextsWhen(view, selector, [&expected](const QStringList& t) { return t == expected; }, wait)
        .join(u' ')
        .toStdString();
}

// A copy of a page's folder, in a folder views may load from: setting it as
// a view's page loads the same theme again, as a theme switch does. Lives
// with the returned folder.
inline QString PageCopy(const QTemporaryDir& dir, const QString& page)
{
    const QFileInfo source(page);
    const QString target = dir.path() + QStringLiteral("/") + source.dir().dirName();
    QDir().mkpath(target);
    for (const QFileInfo& file : source.dir().entryInfoList(QDir::Files))
        QFile::copy(file.filePath(), target + QStringLiteral("/") + file.fileName());
    vx::AddChatViewRoot(dir.path());
    return target + QStringLiteral("/") + source.fileName();
}

} // namespace vxtest
