// The program's clipboard service: found in the registry, it tells its sinks
// of every new text on the application's clipboard (not of an emptied one),
// puts a text on it, also when asked from another thread (placed on the main
// thread), and a sink that left hears nothing more.
#include "kelvo/assistance/ClipboardService.h"

#include "VxCommon/VxServiceManager.h"
#include "kelvo/GuiTestApp.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vx::host {
namespace {

class Sink : public VxImplements<TVxDispatchObject, IVxClipboardSink> {
public:
    HRESULT TextChanged(const WideString& text) override
    {
        heard.push_back(text);
        return S_OK;
    }
    std::vector<WideString> heard;
};

bool Until(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(ClipboardServiceTest, TellsSinksOfNewTextAndPutsTextOnTheClipboard)
{
    QClipboard* clipboard = vxtest::GuiApp().clipboard();
    clipboard->clear();
    TVxClipboardRegistration registration;
    ComPtr<IVxService> found;
    ASSERT_EQ(ServiceManagerObject()->Get_DefaultService(SERVICE_UI_CLIPBOARD.Type, found.ReleaseAndGetAddressOf()),
              S_OK);
    const ComPtr<IVxClipboard> service = found.As<IVxClipboard>();
    ASSERT_TRUE(service);
    auto sink = MakeCom<Sink>();
    std::int32_t handle = 0;
    ASSERT_EQ(service->Advise(sink.Get(), &handle), S_OK);
    EXPECT_NE(service->Advise(nullptr, &handle), S_OK);

    clipboard->setText(QStringLiteral("copied \u4e2d"));
    ASSERT_TRUE(Until([&] { return !sink->heard.empty(); }));
    EXPECT_EQ(sink->heard, std::vector<WideString>{u"copied \u4e2d"});
    clipboard->clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(sink->heard.size(), 1u) << "an emptied clipboard is no text";

    ASSERT_EQ(service->Set_Text(u"from the peer"), S_OK);
    ASSERT_TRUE(Until([&] { return sink->heard.size() == 2; }));
    EXPECT_EQ(clipboard->text(), "from the peer");
    EXPECT_EQ(sink->heard.back(), u"from the peer");
    WideString text;
    ASSERT_EQ(service->Get_Text(&text), S_OK);
    EXPECT_EQ(text, u"from the peer");
    ASSERT_EQ(service->Set_Text(u""), S_OK);
    EXPECT_EQ(clipboard->text(), "from the peer") << "an empty text changes nothing";

    std::thread([&] { EXPECT_EQ(service->Set_Text(u"from a thread"), S_OK); }).join();
    EXPECT_TRUE(Until([&] { return clipboard->text() == "from a thread"; }));

    ASSERT_EQ(service->Unadvise(handle), S_OK);
    const std::size_t heard = sink->heard.size();
    clipboard->setText(QStringLiteral("after"));
    QCoreApplication::processEvents();
    EXPECT_EQ(sink->heard.size(), heard);
}

} // namespace
} // namespace vx::host
