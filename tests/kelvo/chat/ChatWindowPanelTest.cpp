// The side-panel registry as a plugin drives it through automation, once by
// member names and once by dispatch ids, with the events it announces on the
// process's bus.
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/HostFixture.h"
#include "platform/disp/Dispatch.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::host;

namespace {

// Serves the test by its address alone: a panel is registered with it and the stored pointer is
// compared later. Were a window asked of it, the caller would get null and E_NOTIMPL.
class NoWindowFactory : public VxImplements<TVxDispatchObject, IVxEmbedWindowFactory> {
public:
    HRESULT New(IVxChatWindowService*, IVxEmbedWindow** window) override
    {
        *window = nullptr;
        return E_NOTIMPL;
    }
};

// Every sink writes into the one Fired list, so the order of events of different kinds can be
// checked too. Tests read it through Events(), which empties it.
class ChatWindowPanelTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char16_t* path : {kChatWindowPanelInsertEvent, kChatWindowPanelChangeEvent,
                                     kChatWindowPanelRemoveEvent}) {
            Sinks.push_back(MakeCom<vxtest::TEventSink>(path, &Fired));
            Hooks.push_back(HookEvent(path, Sinks.back().Get()));
        }
    }
    void TearDown() override
    {
        // The sinks hold a pointer to Fired, so they leave the process's bus here, while that list
        // still exists.
        for (const std::int32_t hook : Hooks)
            UnHookEvent(hook);
    }

    // The events fired so far, queued ones delivered, as "insert 3" etc.
    std::vector<std::string> Events()
    {
        // Without this turn of the loop, events posted but not yet delivered would be missing from
        // the list.
        loop.ProcessMessages();
        std::vector<std::string> events;
        for (const vxtest::TFired& f : Fired) {
            const std::string path = WideToUtf8(f.path);
            // Keeps what follows the last slash of the path. wParam carries the panel's handle.
            events.push_back(path.substr(path.rfind('/') + 1) + " " + std::to_string(f.wParam.ToInt32()));
            EXPECT_TRUE(f.lParam.IsEmpty());
        }
        // Each call thus returns just what fired since the one before.
        Fired.clear();
        return events;
    }

    MessageLoop loop;
    // Declared ahead of Sinks and so destroyed after them, as they point to it.
    std::vector<vxtest::TFired> Fired;
    std::vector<ComPtr<vxtest::TEventSink>> Sinks;
    std::vector<std::int32_t> Hooks;
};

TEST_F(ChatWindowPanelTest, EveryMemberByNameAndByDispatchId)
{
    // Each pass makes its own registry, so counts and positions start afresh, while Fired is
    // shared by both.
    for (const bool byId : {false, true}) {
        SCOPED_TRACE(byId ? "by dispatch id" : "by name");
        const ComPtr<TVxChatWindowPanel> registry = MakeCom<TVxChatWindowPanel>();
        IDispatch* panels = static_cast<IVxChatWindowPanel*>(registry.Get());
        // Calls the member as a plugin's script would.
        auto call = [&](const char16_t* name, DISPID id, std::uint16_t flags, std::vector<Variant> args) {
            if (!byId)
                return DispatchInvokeByName(panels, name, args, flags);
            // DISPPARAMS holds arguments last to first: a put of {handle, value} goes out as
            // {value, handle}.
            std::vector<Variant> reversed(args.rbegin(), args.rend());
            DISPID putId = DISPID_PROPERTYPUT;
            DISPPARAMS params{reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0};
            // A property put must name its new value DISPID_PROPERTYPUT. The one named argument is
            // the first in the array, which after the reversal is the value.
            if (flags == DISPATCH_PROPERTYPUT) {
                params.rgdispidNamedArgs = &putId;
                params.cNamedArgs = 1;
            }
            Variant result;
            EXCEPINFO info;
            std::uint32_t argErr = 0;
            OleCheck(panels->Invoke(id, GUID_NULL, 0, flags, &params, &result, &info, &argErr));
            return result;
        };
        auto get = [&](const char16_t* name, DISPID id, std::int32_t handle) {
            return call(name, id, DISPATCH_PROPERTYGET, {Variant(handle)});
        };
        auto put = [&](const char16_t* name, DISPID id, std::int32_t handle, Variant value) {
            call(name, id, DISPATCH_PROPERTYPUT, {Variant(handle), std::move(value)});
        };

        const auto factory = MakeCom<NoWindowFactory>();
        const std::int32_t url =
            call(u"InsertUrlPanel", 1001, DISPATCH_METHOD, {Variant(300), Variant(u"http://127.0.0.1:9/p")})
                .ToInt32();
        const std::int32_t window =
            call(u"InsertNormalPanel", 1002, DISPATCH_METHOD, {Variant(300), Variant(static_cast<IVxEmbedWindowFactory*>(factory.Get()))}).ToInt32();
        EXPECT_NE(url, 0);
        EXPECT_NE(url, window);
        EXPECT_EQ(call(u"Count", 2001, DISPATCH_PROPERTYGET, {}).ToInt32(), 2);
        EXPECT_EQ(Events(), (std::vector<std::string>{"insert " + std::to_string(url),
                                                      "insert " + std::to_string(window)}));

        // New records: hidden, 160 wide, untitled; as stored.
        EXPECT_EQ(get(u"Visible", 2002, url).ToInt32(), 0);
        EXPECT_EQ(get(u"Width", 2003, url).ToInt32(), 160);
        EXPECT_EQ(get(u"Title", 2004, url).ToString(), u"");
        const TVxChatWindowPanelData* record = registry->FindPanel(window);
        ASSERT_TRUE(record);
        // FindPanel looks up by handle, GetPanel by position. Both panels have weight 300, and the
        // one inserted second stands second.
        EXPECT_EQ(record, registry->GetPanel(1));
        EXPECT_EQ(record->Kind, TVxPanelKind::Window);
        EXPECT_EQ(record->Weight, 300);
        EXPECT_EQ(record->Factory.Get(), static_cast<IVxEmbedWindowFactory*>(factory.Get()));
        EXPECT_EQ(registry->GetPanel(0)->URL, u"http://127.0.0.1:9/p");

        put(u"Visible", 2002, url, Variant(7));
        put(u"Width", 2003, url, Variant(300));
        put(u"Title", 2004, url, Variant(u"Notes"));
        // Any nonzero value is kept as true: the 7 written reads back as -1, VARIANT_TRUE.
        EXPECT_EQ(get(u"Visible", 2002, url).ToInt32(), -1);
        EXPECT_EQ(get(u"Width", 2003, url).ToInt32(), 300);
        EXPECT_EQ(get(u"Title", 2004, url).ToString(), u"Notes");
        const std::string changed = "change " + std::to_string(url);
        // Each write announces itself; three in a row on one panel are not merged.
        EXPECT_EQ(Events(), (std::vector<std::string>{changed, changed, changed}));

        // Widths past the column's bounds are held at them.
        for (const auto& [asked, kept] : {std::pair{-50, 0}, std::pair{0, 0}, std::pair{2000, 2000},
                                          std::pair{1 << 30, 2000}}) {
            put(u"Width", 2003, url, Variant(asked));
            EXPECT_EQ(get(u"Width", 2003, url).ToInt32(), kept) << asked;
        }
        // Puts back a width within bounds; the events of the writes above are then dropped, so
        // that the check after Remove sees its own alone.
        put(u"Width", 2003, url, Variant(300));
        (void)Events();

        // A handle no record has: defaults read, writes do nothing.
        const std::int32_t unknown = window + 1000;
        put(u"Visible", 2002, unknown, Variant(1));
        put(u"Width", 2003, unknown, Variant(999));
        put(u"Title", 2004, unknown, Variant(u"x"));
        // The 1, 999 and "x" just written left no trace, and no record was made for the handle.
        EXPECT_EQ(get(u"Visible", 2002, unknown).ToInt32(), 0);
        EXPECT_EQ(get(u"Width", 2003, unknown).ToInt32(), 160);
        EXPECT_EQ(get(u"Title", 2004, unknown).ToString(), u"");

        // Remove announces before it returns; twice is fine and silent.
        call(u"Remove", 1003, DISPATCH_METHOD, {Variant(url)});
        // Fired is read directly, with no turn of the loop, which shows that the event came during
        // the call.
        EXPECT_EQ(Fired.size(), 1u);
        call(u"Remove", 1003, DISPATCH_METHOD, {Variant(url)});
        // One entry covers three things: the first Remove announced, the second did not, and
        // neither did the writes to the unknown handle.
        EXPECT_EQ(Events(), std::vector<std::string>{"remove " + std::to_string(url)});
        EXPECT_EQ(call(u"Count", 2001, DISPATCH_PROPERTYGET, {}).ToInt32(), 1);
        EXPECT_FALSE(registry->FindPanel(url));
        // The remaining panel moves from position 1 to 0, and its record stays at the same
        // address.
        EXPECT_EQ(registry->GetPanel(0), record);

        // Handles of removed panels do not come back.
        const std::int32_t next =
            call(u"InsertUrlPanel", 1001, DISPATCH_METHOD, {Variant(1), Variant(u"about:blank")}).ToInt32();
        EXPECT_NE(next, url);
        EXPECT_NE(next, window);
        // Drops the last insert event, which would otherwise head the list the next pass compares.
        Events();
    }
}

} // namespace
