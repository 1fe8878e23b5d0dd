// The notices a finished transfer leaves: a peer's file name stays text and
// the links' script calls, run by Qt's script engine as a page would run
// them, reach the local path whole.
#include "kelvo/GuiTestApp.h"
#include "kelvo/transfer/TransferNotice.h"

#include <QJSEngine>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::transfer;

namespace {

// The call a notice link makes when clicked, as a browser would run it: the
// attribute's character references decoded, the script run with a recording
// external object. The calls' names and arguments.
QStringList ClickAll(const WideString& html)
{
    vxtest::GuiApp();
    QStringList calls;
    static const QRegularExpression onclick(QStringLiteral("onclick=\"([^\"]*)\""));
    auto it = onclick.globalMatch(QString::fromStdU16String(html));
    while (it.hasNext()) {
        QString script = it.next().captured(1);
        script.replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        QJSEngine engine;
        engine.globalObject().setProperty(QStringLiteral("calls"), engine.newArray());
        engine.evaluate(QStringLiteral("var external = {"
                                       " OpenTransferFile: function (p) { calls.push('open:' + p); },"
                                       " OpenTransferFilePath: function (p) { calls.push('locate:' + p); } };"));
        const QJSValue result = engine.evaluate(script);
        EXPECT_FALSE(result.isError()) << result.toString().toStdString();
        for (const QVariant& v : engine.globalObject().property(QStringLiteral("calls")).toVariant().toList())
            calls << v.toString();
    }
    return calls;
}

TEST(TransferNoticeTest, AFileNameIsTextAndThePathReachesTheLinksWhole)
{
    const WideString name = u"<b>x';alert(1)<b>.txt";
    for (const std::string& path : {std::string("/home/u/RecvFiles/<b>x';alert(1)<b>.txt"),
                                   std::string("C:\\Users\\u\\a \"b\"&c.txt"), std::string("/p/\u2028\n\\'.txt")}) {
        SCOPED_TRACE(path);
        const WideString html = TransferNoticeHtml(TTransferNotice::RecvComplete, name, path);
        EXPECT_EQ(html.find(u"<b>"), WideString::npos);
        EXPECT_NE(html.find(u"&lt;b&gt;x&#39;;alert(1)&lt;b&gt;.txt&nbsp;&nbsp;Recv complete.</div>"),
                  WideString::npos);
        const QString p = QString::fromStdString(path);
        EXPECT_EQ(ClickAll(html), (QStringList{QStringLiteral("open:") + p, QStringLiteral("locate:") + p}));
    }
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::SendComplete, u"a&b", "/x"),
              u"<div class=\"messagesystext\">a&amp;b&nbsp;&nbsp;Send complete.</div>");
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::SendFailed, u"a", "/x"),
              u"<div class=\"messagesystext\">a&nbsp;&nbsp;Send faild.</div>");
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::RecvFailed, u"a", "/x"),
              u"<div class=\"messagesystext\">a&nbsp;&nbsp;Recv faild.</div>");
    EXPECT_EQ(TransferNoticeBody(TTransferNotice::SendComplete), u"Send file complete.");
    EXPECT_EQ(TransferNoticeBody(TTransferNotice::RecvComplete), u"Recv file complete.");
}

} // namespace
