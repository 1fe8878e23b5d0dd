// The program's own COM objects: the dynamic automation object, the event
// controller and listener, and pictures of plugins loaded into graphics.
#include "kelvo/com/ComObject.h"
#include "kelvo/com/DynamicObject.h"
#include "kelvo/com/EventController.h"
#include "kelvo/com/GraphicFromPicture.h"
#include "kelvo/core/HostEvents.h"
#include "VxCommon/VxPicture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using namespace vx;
using namespace vx::host;

// AddMethod returns the method's position, and that number is the DISPID which GetIDsOfNames finds
// and Invoke takes. The test follows an id through all three.
TEST(DynamicObjectTest, NamesInAnyCaseFirstOneWinsUnknownNotImplemented)
{
    auto object = MakeCom<TVxDynamicObject>();
    std::vector<DISPID> called;
    const auto handler = [&](TVxDynamicObject* sender, DISPID id, DISPPARAMS*, Variant* result, EXCEPINFO*) {
        EXPECT_EQ(sender, object.Get());
        called.push_back(id);
        // The caller may pass no result. Ten times the id shows which method ran: id 1 gives 10.
        if (result)
            *result = Variant(id * 10);
        return S_OK;
    };
    EXPECT_EQ(object->AddMethod("GetJIDName", handler), 0);
    EXPECT_EQ(object->AddMethod("Translate", handler), 1);
    // A name already taken in another letter case still gets its own id, 2, but a lookup by name
    // keeps finding the first one, 0.
    EXPECT_EQ(object->AddMethod("getjidname", handler), 2);
    // Registered with an empty handler: id 3 exists, yet invoking it below must answer E_NOTIMPL
    // instead of calling nothing.
    EXPECT_EQ(object->AddMethod("Empty", {}), 3);

    const struct {
        WideString name;
        HRESULT hr;
        DISPID id;
    } lookups[] = {
        {u"GETJIDNAME", S_OK, 0}, {u"translate", S_OK, 1}, {u"Language", E_NOTIMPL, -1},
        {u"Translate\u0100", E_NOTIMPL, -1}, {WideString(300, u'x'), E_NOTIMPL, -1},
    };
    ComPtr<IDispatch> disp = object.As<IDispatch>();
    ASSERT_TRUE(disp);
    for (const auto& l : lookups) {
        // Set anew for each lookup, so an id found by the previous name cannot pass as this one's.
        DISPID id = -1;
        EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, &l.name, 1, 0, &id), l.hr) << WideToUtf8(l.name);
        EXPECT_EQ(id, l.id);
    }
    DISPID id = -1;
    EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, nullptr, 0, 0, &id), E_NOTIMPL);

    Variant result;
    DISPPARAMS none;
    EXPECT_EQ(disp->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.ToInt32(), 10);
    // With four methods the ids run from 0 to 3: -1 lies below them, 3 has no handler and 4 is one
    // past the end.
    for (const DISPID bad : {-1, 3, 4})
        EXPECT_EQ(disp->Invoke(bad, GUID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), E_NOTIMPL);
    // One entry proves that the refused ids did not reach the handler either.
    EXPECT_EQ(called, std::vector<DISPID>{1});
}

TEST(AutoObjectTest, AutomationAnswersNothing)
{
    auto object = MakeCom<TVxAutoObject>();
    std::uint32_t count = 5;
    EXPECT_EQ(object->GetTypeInfoCount(&count), E_NOTIMPL);
    // Every pointer is null, so the answer must come without reading parameters or writing a
    // result.
    EXPECT_EQ(object->Invoke(0, GUID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(EventControllerTest, WithoutCallbackNothingIsHandled)
{
    auto controller = MakeCom<TVxEventController>();
    // Starts as true, so the false expected below must have been written by OnEvent.
    WordBool handled = VARIANT_TRUE;
    Variant result;
    EXPECT_EQ(controller->OnEvent(1, Variant(), Variant(), &result, &handled), S_OK);
    EXPECT_EQ(handled, VARIANT_FALSE);

    // Hook 2 throws and any other hook hands its first value back as the result, so one callback
    // serves both the handled and the failing call.
    controller->SetOnEventCallBack([](std::int32_t hook, const Variant& w, const Variant&, Variant* r) {
        if (hook == 2)
            throw Exception("listener failed");
        *r = w;
        return true;
    });
    EXPECT_EQ(controller->OnEvent(1, Variant(std::int32_t{4}), Variant(), &result, &handled), S_OK);
    EXPECT_EQ(handled, VARIANT_TRUE);
    EXPECT_EQ(result.ToInt32(), 4);
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so finding it again shows that the
    // failing path did not touch the flag.
    handled = 7;
    // The exception must not leave OnEvent: it comes back as a failed HRESULT.
    EXPECT_TRUE(Failed(controller->OnEvent(2, Variant(), Variant(), &result, &handled)));
    EXPECT_EQ(handled, 7); // not written
}

namespace {

class TCounter : public TVxEventListen {
public:
    // The count lives with the test, not in the listener, so it can still be read once the
    // listener is freed.
    explicit TCounter(int* seen) : seen_(seen) {}
    std::int32_t hook = 0;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant&, const Variant&, Variant*) override
    {
        // Counts only events that arrive under the handle the test stored in hook, so a wrong
        // handle shows as a missing count.
        if (HookHandle == hook)
            ++*seen_;
        return true;
    }

private:
    int* seen_;
};

} // namespace

TEST(EventListenTest, AFreedListenerIsNoLongerReached)
{
    std::int32_t event = 0;
    ASSERT_EQ(RegisterEvent(u"/test/listen", &event), S_OK);
    int seen = 0;
    auto listener = std::make_unique<TCounter>(&seen);
    listener->hook = listener->HookEvent(u"/test/listen");
    ASSERT_NE(listener->hook, 0);
    // The bus holds the controller beyond the listener's life.
    ComPtr<TVxEventController> controller(listener->Controller());
    // The event is fired synchronously, so the count can be checked on the next line without
    // running an event loop.
    FireSyncNoResultEvent(event, Variant(), Variant());
    EXPECT_EQ(seen, 1);
    listener.reset();
    FireSyncNoResultEvent(event, Variant(), Variant());
    EXPECT_EQ(seen, 1);
    WordBool handled = VARIANT_TRUE;
    // Calls the controller directly, past the bus. With its listener gone it still answers S_OK
    // but reports the event as not handled, like a controller that never had a callback.
    EXPECT_EQ(controller->OnEvent(1, Variant(), Variant(), nullptr, &handled), S_OK);
    EXPECT_EQ(handled, VARIANT_FALSE);
    // The bus is shared by the whole process, so the event is removed again for the tests that
    // follow.
    EXPECT_EQ(RemoveEvent(event), S_OK);
}

namespace {

// The image is 4 by 3, unlike the 1 by 1 placeholder it may replace, and not square, so swapped
// sides would show too.
QByteArray Encoded(const char* format)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

} // namespace

TEST(GraphicFromPictureTest, AGraphicTakesOnlyItsOwnKindOrAnUnknownOne)
{
    // A known type loads only into its own graphic class, and even Other refuses an icon. With
    // VxptUnknown, or the value 9 outside the named types, the kind is not checked and the bytes
    // decide.
    const struct {
        const char* format;
        TVxPictureType type;
        TVxGraphicClass graphic;
        bool loads;
    } cases[] = {
        {"PNG", VxptPNG, TVxGraphicClass::PNGObject, true},
        {"PNG", VxptPNG, TVxGraphicClass::Bitmap, false},
        {"BMP", VxptBmp, TVxGraphicClass::Bitmap, true},
        {"BMP", VxptBmp, TVxGraphicClass::JPEGImage, false},
        {"JPEG", VxptJPG, TVxGraphicClass::JPEGImage, true},
        {"ICO", VxptICO, TVxGraphicClass::Icon, true},
        {"ICO", VxptICO, TVxGraphicClass::Other, false},
        {"PNG", VxptUnknown, TVxGraphicClass::PNGObject, true},
        {"PNG", VxptUnknown, TVxGraphicClass::Other, true},
        {"PNG", static_cast<TVxPictureType>(9), TVxGraphicClass::Other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.type) + " " +
                     std::to_string(static_cast<int>(c.graphic)));
        auto picture = MakeCom<TVxPicture>();
        const QByteArray bytes = Encoded(c.format);
        picture->LoadFromData(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        // Set after the data is loaded, so the type of the case is the one that counts: PNG bytes
        // can then pass as unknown.
        ASSERT_EQ(picture->Set_PictureType(c.type), S_OK);
        TVxGraphic graphic{c.graphic, QImage(1, 1, QImage::Format_RGB32)};
        LoadGraphicFromPicture(picture.Get(), graphic);
        // A mismatch is not an error: nothing is thrown and the placeholder keeps its size of 1 by
        // 1.
        EXPECT_EQ(graphic.Image.size(), c.loads ? QSize(4, 3) : QSize(1, 1));
    }
    // Bytes the graphic's format cannot read raise and leave it unchanged.
    auto picture = MakeCom<TVxPicture>();
    const QByteArray png = Encoded("PNG");
    picture->LoadFromData(std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
    ASSERT_EQ(picture->Set_PictureType(VxptUnknown), S_OK);
    // The unknown type passes the check of kinds, so the PNG bytes reach the bitmap's own reader
    // and fail there. This is the case that throws, unlike a known mismatch.
    TVxGraphic bitmap{TVxGraphicClass::Bitmap, QImage(1, 1, QImage::Format_RGB32)};
    EXPECT_THROW(LoadGraphicFromPicture(picture.Get(), bitmap), Exception);
    EXPECT_EQ(bitmap.Image.size(), QSize(1, 1));
}
