// A web side panel in a real web engine view (under the harness's X server):
// its page, served from a loopback port, reaches the chat window's service;
// a page of another port, framed in it or moved to, does not, and back on the
// panel's origin the service is there again. Only pages over "https" or from
// a loopback host get it, and objects it hands out obey the same guard.
#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxPageExternal.h"
#include "kelvo/chat/TestChatPageHost.h"
#include "kelvo/chatpages/ChatUrlTabSheet.h"
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "platform/loop/MessageLoop.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace vx;
using namespace vx::host;

namespace {

class WebApp : public testing::Environment {
public:
    void SetUp() override
    {
        PrepareChatViewEngine();
        static int argc = 1;
        static char name[] = "kelvo_chaturl_gui_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kApp = testing::AddGlobalTestEnvironment(new WebApp);

// Serves one page for every request, on 127.0.0.1.
class PageServer : public QTcpServer {
public:
    explicit PageServer(QByteArray page) : FPage(std::move(page))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    FRequest[socket] += socket->readAll();
                    if (!FRequest[socket].contains("\r\n\r\n"))
                        return;
                    const QByteArray request = FRequest.take(socket);
                    const QByteArray path = request.mid(request.indexOf(' ') + 1).split(' ').value(0);
                    FPaths << path;
                    // An empty answer: a navigation to it never commits.
                    if (path.startsWith("/nocontent")) {
                        socket->write("HTTP/1.0 204 No Content\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(FPage.size()) + "\r\nConnection: close\r\n\r\n" + FPage);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString Url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
    // The paths asked so far, in order.
    const QList<QByteArray>& Paths() const { return FPaths; }

private:
    QByteArray FPage;
    QList<QByteArray> FPaths;
    QHash<QTcpSocket*, QByteArray> FRequest;
};

// Pumps Qt until the condition holds; false when a minute passed without.
bool WaitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// What the panel's test page holds, for a failure's message: its title, the
// service's answer and the frame's report so far, whether it has a channel.
std::string PanelState(QWebEnginePage* page)
{
    QString state;
    page->runJavaScript(QStringLiteral("document.title + ' probe=' + probe + ' frame=' + frame + ' channel=' + "
                                       "(typeof qt !== 'undefined' && !!qt.webChannelTransport) + "
                                       "' external=' + !!window.__vxPanel"),
                        [&](const QVariant& v) { state = v.toString(); });
    WaitFor([&] { return !state.isEmpty(); });
    return state.toStdString();
}

class ChatUrlPanelTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        CreateGlobalConfigData();
        FService = MakeCom<TVxMainFrameService>();
        SetMainFrameService(FService.Get());
    }
    void TearDown() override
    {
        SetMainFrameService(nullptr);
        FService = nullptr;
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }

    MessageLoop loop;
    ComPtr<TVxMainFrameService> FService;
};

TEST_F(ChatUrlPanelTest, OnlyThePanelsOriginReachesTheService)
{
    // The panel's page calls the service once the channel is up; the other
    // port's page, in a frame of the panel's page and on its own, reports
    // whether it got anything of it.
    PageServer otherServer(R"(<html><head><title>loading</title><script>
        window.addEventListener('load', function () {
          var transport = typeof qt !== 'undefined' && qt.webChannelTransport ? 'transport' : 'none';
          document.title = 'other:' + transport + ':' + typeof window.__vxPanel;
          if (window.parent !== window) window.parent.postMessage(transport, '*');
        });
        </script></head><body>other</body></html>)");
    ASSERT_TRUE(otherServer.isListening());
    PageServer panelServer(QStringLiteral(R"(<html><head><title>loading</title><script>
        var probe = null, frame = null;
        function report() { if (probe !== null && frame !== null) document.title = 'panel:' + probe + '|' + frame; }
        window.addEventListener('message', function (e) { frame = e.data; report(); });
        window.addEventListener('externalready', function () {
          window.external.PROBE().then(function (v) { probe = v; report(); },
                                       function (e) { document.title = 'panel-failed:' + e; });
        });
        </script></head><body>panel<iframe src="%1"></iframe></body></html>)").arg(otherServer.Url("/frame")).toUtf8());
    ASSERT_TRUE(panelServer.isListening());

    std::int32_t handle = 0;
    TVxChatWindowPanel& panels = *FService->ChatWindowPanel();
    ASSERT_EQ(panels.InsertUrlPanel(50, panelServer.Url("/panel").toStdU16String(), &handle), S_OK);
    ASSERT_EQ(panels.Set_Title(handle, u"Web"), S_OK);
    ASSERT_EQ(panels.Set_Visible(handle, VARIANT_TRUE), S_OK);

    vxtest::TestChatPageHost host;
    host.Pages->ShowUserInfo();
    host.Pages->LoadPanels();
    auto* sheet = dynamic_cast<TVxURLTabSheet*>(host.Pages->PanelPage(handle));
    ASSERT_TRUE(sheet && sheet->Browser());
    EXPECT_EQ(sheet->Caption(), QStringLiteral("Web"));
    host.Pages->setCurrentWidget(sheet);
    host.show();
    QWebEnginePage* page = sheet->Browser()->page();

    ASSERT_TRUE(WaitFor([&] { return page->title().startsWith(QLatin1String("panel")); })) << PanelState(page);
    EXPECT_EQ(page->title().toStdString(), "panel:service answered|none");
    EXPECT_EQ(host.Service->Calls, 1);
    if (const char* dir = std::getenv("KELVO_SCREENSHOT_DIR"))
        host.grab().save(QStringLiteral("%1/chat-url-panel.png").arg(QString::fromLocal8Bit(dir)));

    page->runJavaScript(QStringLiteral("location.href = '%1';").arg(otherServer.Url("/other")));
    ASSERT_TRUE(WaitFor([&] { return page->title().startsWith(QLatin1String("other")); })) << page->title().toStdString();
    EXPECT_EQ(page->title().toStdString(), "other:none:undefined");
    EXPECT_EQ(host.Service->Calls, 1);

    page->runJavaScript(QStringLiteral("location.href = '%1';").arg(panelServer.Url("/panel?again")));
    ASSERT_TRUE(WaitFor([&] { return page->title().startsWith(QLatin1String("panel")); })) << PanelState(page);
    EXPECT_EQ(page->title().toStdString(), "panel:service answered|none");
    EXPECT_EQ(host.Service->Calls, 2);

    // A chat frame without a service gives the page none.
    ComPtr<IDispatch> external;
    EXPECT_EQ(sheet->GetExternal(external.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(external.Get(), static_cast<IDispatch*>(host.Service.Get()));
    host.Service = nullptr;
    EXPECT_EQ(sheet->GetExternal(external.ReleaseAndGetAddressOf()), E_FAIL);
    EXPECT_FALSE(external);
}

// A page of another origin shown in the panel starts a navigation to the
// panel's origin that never commits (an empty answer): it stays on screen and
// gets neither the channel nor the service.
TEST_F(ChatUrlPanelTest, ANavigationThatNeverCommitsGivesNothing)
{
    PageServer panelServer(QByteArrayLiteral(R"(<html><head><title>panel</title></head><body>panel</body></html>)"));
    ASSERT_TRUE(panelServer.isListening());
    PageServer otherServer(QByteArrayLiteral(R"(<html><head><title>other</title></head><body>other</body></html>)"));
    ASSERT_TRUE(otherServer.isListening());

    std::int32_t handle = 0;
    TVxChatWindowPanel& panels = *FService->ChatWindowPanel();
    ASSERT_EQ(panels.InsertUrlPanel(50, panelServer.Url("/panel").toStdU16String(), &handle), S_OK);
    ASSERT_EQ(panels.Set_Visible(handle, VARIANT_TRUE), S_OK);
    vxtest::TestChatPageHost host;
    host.Pages->ShowUserInfo();
    host.Pages->LoadPanels();
    auto* sheet = dynamic_cast<TVxURLTabSheet*>(host.Pages->PanelPage(handle));
    ASSERT_TRUE(sheet && sheet->Browser());
    host.Pages->setCurrentWidget(sheet);
    host.show();
    QWebEnginePage* page = sheet->Browser()->page();
    ASSERT_TRUE(WaitFor([&] { return page->title() == QLatin1String("panel"); })) << page->title().toStdString();

    page->runJavaScript(QStringLiteral("location.href = '%1';").arg(otherServer.Url("/other")));
    ASSERT_TRUE(WaitFor([&] { return page->title() == QLatin1String("other"); })) << page->title().toStdString();
    const auto probe = [&] {
        QString answer;
        page->runJavaScript(QStringLiteral("(typeof qt !== 'undefined' && qt.webChannelTransport ? 'transport' : 'none') + ':' + "
                                           "location.pathname"),
                            [&](const QVariant& v) { answer = v.toString(); });
        EXPECT_TRUE(WaitFor([&] { return !answer.isEmpty(); }));
        return answer.toStdString();
    };
    EXPECT_EQ(probe(), "none:/other");

    page->runJavaScript(QStringLiteral("location.href = '%1';").arg(panelServer.Url("/nocontent")));
    ASSERT_TRUE(WaitFor([&] { return panelServer.Paths().contains("/nocontent"); }));
    // Both asks go the same way to the page, in order: the answer comes after the navigation was dealt with.
    EXPECT_EQ(probe(), "none:/other");
    EXPECT_FALSE(sheet->OnPanelOrigin());
    EXPECT_EQ(host.Service->Calls, 0);
}

TEST(PanelMayReachService, OnlyPagesNoOneOnTheWayCanChange)
{
    const struct {
        const char* url;
        bool reaches;
    } cases[] = {
        {"https://portal.example.org/panel", true},
        {"HTTPS://portal.example.org:8443/", true},
        {"http://127.0.0.1:8080/panel", true},
        {"http://127.10.0.3/", true},
        {"http://localhost/panel", true},
        {"http://[::1]:9000/", true},
        {"http://portal.example.org/panel", false},
        {"http://192.168.1.10/", false},
        {"http://127.0.0.1.example.org/", false},
        {"http://localhost.example.org/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///tmp/panel.html", false},
        {"data:text/html,<p>x</p>", false},
        {"https:///nohost", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PanelMayReachService(QUrl(QString::fromLatin1(c.url))), c.reaches) << c.url;
}

// An object with one member, "Child", that hands out another such object.
class Nested : public VxImplementsUnknown<TVxInterfacedObject, IDispatch> {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo** info) override { return *info = nullptr, E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const WideString* names, std::uint32_t count, LCID, DISPID* ids) override
    {
        if (count != 1 || names[0] != u"Child")
            return DISP_E_UNKNOWNNAME;
        ids[0] = 1;
        return S_OK;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, Variant* result, EXCEPINFO*,
                   std::uint32_t*) override
    {
        ++Calls;
        if (!child)
            child = MakeCom<Nested>();
        *result = Variant(static_cast<IDispatch*>(child.Get()));
        return S_OK;
    }
    int Calls = 0;
    ComPtr<Nested> child;
};

TEST(PageExternal, ObjectsItHandsOutAskTheSameGuard)
{
    const auto root = MakeCom<Nested>();
    bool allowed = true;
    QObject owner;
    auto* external = new TVxPageExternal(root.Get(), {}, &owner, [&] { return allowed; });
    const QVariantMap first = external->invoke(QStringLiteral("Child"), {});
    auto* child = qvariant_cast<QObject*>(first.value(QStringLiteral("value")));
    auto* page = qobject_cast<TVxPageExternal*>(child);
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->invoke(QStringLiteral("Child"), {}).contains(QStringLiteral("value")));
    EXPECT_EQ(root->child->Calls, 1);

    // The page moved elsewhere: neither the object nor what it handed out answers.
    allowed = false;
    EXPECT_TRUE(external->invoke(QStringLiteral("Child"), {}).contains(QStringLiteral("error")));
    EXPECT_TRUE(page->invoke(QStringLiteral("Child"), {}).contains(QStringLiteral("error")));
    EXPECT_EQ(root->Calls, 1);
    EXPECT_EQ(root->child->Calls, 1);
}

} // namespace
