// A plugin for the plugin UI tests, loaded by the program's plugin manager.
// At Load it finds the UI service through "/service/ui/mainframe" and files
// its probe (UITestProbe.h) there; everything else it does on the probe's
// requests, through the wrappers' IDispatch by name or their interfaces.
#include "ForeignFont.h"
#include "UITestProbe.h"
#include "kelvo/pluginuiintf/VxVCLFormLibrary.h"
#include "kelvo/pluginuiintf/VxVCLPageLibrary.h"
#include "kelvo/pluginuiintf/VxVCLPanelLibrary.h"
#include "kelvo/pluginuiintf/VxVCLToolLibrary.h"

#include "VxCommon/VxComServer.h"
#include "platform/disp/TypeLibrary.h"
#include "support/TestPluginModule.h"

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace vx;

namespace {

// Lets tests drive UI objects from within a plugin module. Load registers a probe with the UI
// service; on request the probe finds an object by its ID, calls it or hooks a recording sink on
// it. Events arriving at a sink become lines of one journal shared by the whole module, which
// TakeJournal hands out and empties. Requests that can fail throw inside SafeCall, which supplies
// the method's HRESULT. UnLoad takes the probe out of the service before it drops the sinks, the
// probe and the journal.
constexpr CLSID kClass = "{5D0A3E61-7C1B-4C59-9E2A-0B6F4C1D8E22}"_guid;
constexpr GUID kLibrary = "{5D0A3E61-7C1B-4C59-9E2A-0B6F4C1D8E23}"_guid;

// Built on the first call and shared by the sinks and the probe, so events and notes stand in the
// order they came. It has no lock, so it must be used from one thread at a time.
std::vector<WideString>& Journal()
{
    static std::vector<WideString> journal;
    return journal;
}

// Answers a marker in brackets where there is no ID to show, so the event's line is still written
// and the cases can be told apart: no base interface, a failed Get_ID, or an empty ID.
WideString IdOf(IUnknown* object)
{
    const ComPtr<IVxVCLBaseObject> base = QueryAs<IVxVCLBaseObject>(object);
    if (!base)
        return u"(none)";
    WideString id;
    if (Failed(base->Get_ID(&id)))
        return u"(failed)";
    return id.empty() ? u"(no id)" : id;
}

// Signed decimal text. A WordBool widens with its sign, so VARIANT_TRUE shows as "-1" and
// VARIANT_FALSE as "0".
WideString Num(std::int32_t v) { return Utf8ToWide(std::to_string(v)); }

#include "ToolPluginParts.h"
#include "PagePluginParts.h"
#include "PanelPluginParts.h"
#include "FormPluginParts.h"

class TRecordingSink;
using TSinkMap = std::map<WideString, ComPtr<IDispatch>>;

// The recording of the events controls share, for the sender type S.
#define RECORD_CLICK(S)                                                                                         \
    HRESULT OnClick(S* s) override { return Got(u"OnClick", s); }
#define RECORD_DBLCLICK(S)                                                                                      \
    HRESULT OnDblClick(S* s) override { return Got(u"OnDblClick", s); }
// The handled flag is recorded as it came in, so a true flag appears as ", -1" after the sender's
// ID.
#define RECORD_CONTEXT(S)                                                                                       \
    HRESULT OnContextPopup(S* s, WordBool handled) override { return Got(u"OnContextPopup", s, u", " + Num(handled)); }
// Covers keys, focus, dragging and docking. Unlike RECORD_XY for the tool controls, the drag and
// dock events leave out the coordinates: a drop at 3, 4 ends in "OnDragDrop(<sender id>)" here and
// in "OnDragDrop(<sender id>, 3, 4)" there.
#define RECORD_KEYS(S)                                                                                          \
    HRESULT OnDragDrop(S* s, std::int32_t, std::int32_t) override { return Got(u"OnDragDrop", s); }             \
    HRESULT OnDragOver(S* s, std::int32_t, std::int32_t, WordBool) override { return Got(u"OnDragOver", s); }   \
    HRESULT OnEndDock(S* s, std::int32_t, std::int32_t) override { return Got(u"OnEndDock", s); }               \
    HRESULT OnEndDrag(S* s, std::int32_t, std::int32_t) override { return Got(u"OnEndDrag", s); }               \
    HRESULT OnEnter(S* s) override { return Got(u"OnEnter", s); }                                               \
    HRESULT OnExit(S* s) override { return Got(u"OnExit", s); }                                                 \
    HRESULT OnKeyDown(S* s, std::int32_t key) override { return Got(u"OnKeyDown", s, u", " + Num(key)); }       \
    HRESULT OnKeyPress(S* s, const WideString& key) override { return Got(u"OnKeyPress", s, u", " + key); }     \
    HRESULT OnKeyUp(S* s, std::int32_t key) override { return Got(u"OnKeyUp", s, u", " + Num(key)); }           \
    HRESULT OnStartDock(S* s) override { return Got(u"OnStartDock", s); }                                       \
    HRESULT OnStartDrag(S* s) override { return Got(u"OnStartDrag", s); }
// The position follows the sender: a press at 5, 7 is recorded as "OnMouseDown(<sender id>, 5,
// 7)".
#define RECORD_MOUSE(S)                                                                                         \
    HRESULT OnMouseDown(S* s, std::int32_t x, std::int32_t y) override                                          \
    {                                                                                                           \
        return Got(u"OnMouseDown", s, u", " + Num(x) + u", " + Num(y));                                         \
    }                                                                                                           \
    HRESULT OnMouseMove(S* s, std::int32_t x, std::int32_t y) override                                          \
    {                                                                                                           \
        return Got(u"OnMouseMove", s, u", " + Num(x) + u", " + Num(y));                                         \
    }                                                                                                           \
    HRESULT OnMouseUp(S* s, std::int32_t x, std::int32_t y) override                                            \
    {                                                                                                           \
        return Got(u"OnMouseUp", s, u", " + Num(x) + u", " + Num(y));                                           \
    }
// Bundles the smaller macros, so a sender type that uses it must not use RECORD_CLICK, RECORD_KEYS
// and the like as well: the same override would be defined twice.
#define RECORD_EDIT(S)                                                                                          \
    HRESULT OnChange(S* s) override { return Got(u"OnChange", s); }                                             \
    RECORD_CLICK(S)                                                                                             \
    RECORD_CONTEXT(S)                                                                                           \
    RECORD_DBLCLICK(S)                                                                                          \
    RECORD_KEYS(S)                                                                                              \
    RECORD_MOUSE(S)
// The control argument is recorded by its ID next to the sender's, which shows whether both name
// the same object. Index 2 and height 16 end the line with ", 2, 16)".
#define RECORD_ITEMS(S)                                                                                         \
    HRESULT OnDrawItem(S* s, IVxVCLWinControl* control, std::int32_t index) override                            \
    {                                                                                                           \
        return Got(u"OnDrawItem", s, u", " + IdOf(control) + u", " + Num(index));                               \
    }                                                                                                           \
    HRESULT OnMeasureItem(S* s, IVxVCLWinControl* control, std::int32_t index, std::int32_t height) override    \
    {                                                                                                           \
        return Got(u"OnMeasureItem", s, u", " + IdOf(control) + u", " + Num(index) + u", " + Num(height));      \
    }

// Records every event it receives as "<name>.<event>(<sender id>[, values])".
class TRecordingSink
    : public VxImplements<TVxDispatchObject, IVxVCLEVENTButton, IVxVCLEVENTMenuItem, IVxVCLEVENTPopupMenu,
                          IVxVCLEVENTImageList, IVxVCLEVENTEdit, IVxVCLEVENTMemo, IVxVCLEVENTCheckBox,
                          IVxVCLEVENTListBox, IVxVCLEVENTComboBox, IVxVCLEVENTToolButton, IVxVCLEVENTToolBar,
                          IVxVCLEVENTTabSheet, IVxVCLEVENTPageControl,
                          IVxVCLEventBtnPanel, IVxVCLEventButtonPages, IVxVCLEVENTForm> {
public:
    // The target and the unhook name belong together: Got unhooks when both are set. The map is
    // borrowed, not owned, and is read for that purpose alone.
    TRecordingSink(WideString name, HRESULT answer, ComPtr<IVxVCLBaseObject> target, WideString unhook,
                   TSinkMap* sinks)
        : FName(std::move(name)), FAnswer(answer), FTarget(std::move(target)), FUnhook(std::move(unhook)),
          FSinks(sinks)
    {
    }

    // The groups below reuse the event names for different senders; the overloads are told apart
    // by the sender's interface type. A macro may therefore appear once per sender type.
    RECORD_CLICK(IVxVCLButton)
    RECORD_CONTEXT(IVxVCLButton)
    RECORD_KEYS(IVxVCLButton)
    RECORD_MOUSE(IVxVCLButton)

    RECORD_EDIT(IVxVCLEdit)
    RECORD_EDIT(IVxVCLMemo)

    RECORD_CLICK(IVxVCLCheckBox)
    RECORD_CONTEXT(IVxVCLCheckBox)
    RECORD_KEYS(IVxVCLCheckBox)
    RECORD_MOUSE(IVxVCLCheckBox)

    RECORD_CLICK(IVxVCLListBox)
    RECORD_CONTEXT(IVxVCLListBox)
    RECORD_DBLCLICK(IVxVCLListBox)
    RECORD_KEYS(IVxVCLListBox)
    RECORD_MOUSE(IVxVCLListBox)
    RECORD_ITEMS(IVxVCLListBox)
    HRESULT OnData(IVxVCLListBox* s, IVxVCLWinControl* control, std::int32_t index, const WideString& data) override
    {
        // Both the control's ID and the text passed in are recorded, so the line shows what the
        // sink was given.
        return Got(u"OnData", s, u", " + IdOf(control) + u", " + Num(index) + u", " + data);
    }
    HRESULT OnDataFind(IVxVCLListBox* s, IVxVCLWinControl* control, const WideString& text) override
    {
        return Got(u"OnDataFind", s, u", " + IdOf(control) + u", " + text);
    }
    HRESULT OnDataObject(IVxVCLListBox* s, IVxVCLWinControl* control, std::int32_t index) override
    {
        return Got(u"OnDataObject", s, u", " + IdOf(control) + u", " + Num(index));
    }

    // OnChange is written out for this sender because RECORD_EDIT would bring the mouse overrides
    // too, which this group leaves out.
    RECORD_CLICK(IVxVCLComboBox)
    RECORD_CONTEXT(IVxVCLComboBox)
    RECORD_DBLCLICK(IVxVCLComboBox)
    RECORD_KEYS(IVxVCLComboBox)
    RECORD_ITEMS(IVxVCLComboBox)
    HRESULT OnChange(IVxVCLComboBox* s) override { return Got(u"OnChange", s); }
    HRESULT OnCloseUp(IVxVCLComboBox* s) override { return Got(u"OnCloseUp", s); }
    HRESULT OnDropDown(IVxVCLComboBox* s) override { return Got(u"OnDropDown", s); }
    HRESULT OnSelect(IVxVCLComboBox* s) override { return Got(u"OnSelect", s); }

    // These macros come from the included part headers. They expand to members of this class,
    // since their overrides end in the private method Got.
    RECORD_TOOLS
    RECORD_PAGES
    RECORD_PANELS
    RECORD_FORM

    // A decision OnChanging answers; a panel set and index to remove after recording.
    void SetDecision(WordBool decision) { FDecision = decision; }
    // Sets the service and the place together: Got dereferences FUI as soon as FRemove is not
    // empty.
    void SetRemove(IVxUIService* ui, WideString where)
    {
        FUI = ui;
        FRemove = std::move(where);
    }

    // IVxVCLEVENTMenuItem
    HRESULT OnClick(IVxVCLMenuItem* s) override { return Got(u"OnClick", s); }
    // The flag is left out of the line, as are the sizes of OnMeasureItem below; the menu item's
    // ID is all that is recorded.
    HRESULT OnDrawItem(IVxVCLMenuItem* s, WordBool) override { return Got(u"OnDrawItem", s); }
    HRESULT OnAdvancedDrawItem(IVxVCLMenuItem* s) override { return Got(u"OnAdvancedDrawItem", s); }
    HRESULT OnMeasureItem(IVxVCLMenuItem* s, std::int32_t, std::int32_t) override
    {
        return Got(u"OnMeasureItem", s);
    }

    // IVxVCLEVENTPopupMenu
    HRESULT OnChange(IVxVCLPopupMenu* s, IVxVCLMenuItem* source, WordBool rebuild) override
    {
        // Stays in the line when the menu names no source item, which keeps that case apart from
        // an item with an empty caption.
        WideString caption = u"(null)";
        if (source)
            source->Get_Caption(&caption);
        // With the source "Open" and a true rebuild flag the line ends in ", Open, -1)".
        return Got(u"OnChange", s, u", " + caption + u", " + Num(rebuild));
    }
    HRESULT OnPopup(IVxVCLPopupMenu* s) override { return Got(u"OnPopup", s); }

    // IVxVCLEVENTImageList
    HRESULT OnChange(IVxVCLImageList* s) override
    {
        // No list can have this count, so -1 in the line marks an event that came without a
        // sender.
        std::int32_t count = -1;
        if (s)
            s->Get_Count(&count);
        return Got(u"OnChange", s, u", " + Num(count));
    }

private:
    // Writes the line first, then does what the sink was set up to do during the event, and
    // answers last. Lines from events raised by the removal or the unhooking therefore stand after
    // this one.
    HRESULT Got(const char16_t* event, IUnknown* sender, const WideString& extra = {})
    {
        // The sender's ID is read before the removal below, which may take that object away.
        Journal().push_back(FName + u"." + event + u"(" + IdOf(sender) + extra + u")");
        // exchange empties FRemove before RemoveFromSet runs. An event raised by the removal comes
        // back into Got and finds nothing left to remove, so the removal happens once.
        if (!FRemove.empty())
            RemoveFromSet(*FUI, std::exchange(FRemove, WideString()));
        // Runs while the target is still delivering the event, so its hooks change in the middle
        // of the delivery. A sink "a" hooked with "unhook:b" takes itself off first and "b" after
        // it.
        if (!FUnhook.empty() && FTarget) {
            // A second reference keeps the target alive through both calls, even if unhooking lets
            // go of other references to it.
            const ComPtr<IVxVCLBaseObject> target = FTarget;
            // The pointer is obtained by the same cast and query as in TProbe::Hook, so the target
            // is given the pointer it was hooked with. The cast chooses one of the many interface
            // bases to start the query from.
            OleCheck(target->UnHookEvent(QueryAs<IDispatch>(static_cast<IVxVCLEVENTButton*>(this)).Get()));
            // A name with no sink filed under it is passed over without an error.
            if (const auto it = FSinks->find(FUnhook); it != FSinks->end())
                OleCheck(target->UnHookEvent(it->second.Get()));
        }
        // By COM convention the error object belongs to the calling thread and is set before the
        // failing HRESULT is returned, so that the caller can fetch the text.
        if (Failed(FAnswer))
            SetErrorInfo(CreateErrorInfo(IVxVCLEVENTButton::iid, u"test sink", u"the sink refuses the event"));
        return FAnswer;
    }

    // Opens the sink's journal lines, so several sinks on one object can be told apart.
    WideString FName;
    // What Got returns: S_OK, or E_ACCESSDENIED for the "fail" kind.
    HRESULT FAnswer;
    // Set for the "unhook:" kind alone; a sink of another kind holds no reference to the object it
    // is hooked on.
    ComPtr<IVxVCLBaseObject> FTarget;
    WideString FUnhook;
    // Points to the probe's own map and must not be used after the probe is gone.
    TSinkMap* FSinks;
    // Has no value until SetDecision is called, which Hook does for the "decide:" kind; this keeps
    // "no decision" apart from a decision of false.
    std::optional<WordBool> FDecision;
    // Not held: the UI service holds the objects this sink is hooked on.
    IVxUIService* FUI = nullptr;
    // Used up by the first event that is recorded.
    WideString FRemove;
};

// Looks its target up anew for each request, so it keeps no UI object between requests except
// through sinks that hold their target. What it does keep is the UI service and the sinks by name.
class TProbe : public VxImplements<TVxDispatchObject, IVxVCLBaseObject, vxtest::IVxUITestProbe> {
public:
    explicit TProbe(ComPtr<IVxUIService> ui) : FUI(std::move(ui)) {}

    // IVxVCLBaseObject: only its ID matters.
    HRESULT HookEvent(IDispatch*) override { return S_OK; }
    HRESULT UnHookEvent(IDispatch*) override { return S_OK; }
    // The comma operator stores the ID and then yields S_OK. UnLoad removes the probe by this same
    // constant, which is why Set_ID refuses to change it.
    HRESULT Get_ID(WideString* r) override { return *r = vxtest::kProbeID, S_OK; }
    HRESULT Set_ID(const WideString&) override { return E_ACCESSDENIED; }
    HRESULT Get_Description(WideString* r) override { return *r = u"test probe", S_OK; }
    HRESULT Set_Description(const WideString&) override { return E_ACCESSDENIED; }

    // Passes on one argument at most. An empty Variant means "no argument", as for a property
    // read, so an empty value can't itself be passed to the member.
    HRESULT CallByName(const WideString& valID, const WideString& member, std::int32_t flags, const Variant& arg,
                       Variant* result) override
    {
        return SafeCall([&] {
            const ComPtr<IVxVCLBaseObject> target = Find(valID);
            std::vector<Variant> args;
            if (!arg.IsEmpty())
                args.push_back(arg);
            *result = DispatchInvokeByName(target.Get(), member, args, static_cast<std::uint16_t>(flags));
        });
    }

    // Finds the target first, so an unknown ID fails whatever the step is. The steps named here
    // are compared in order, then the part headers' functions are tried until one answers true.
    // Some steps append to the result, so it should come in empty.
    HRESULT Early(const WideString& valID, const WideString& step, WideString* result) override
    {
        return SafeCall([&] {
            const ComPtr<IVxVCLBaseObject> target = Find(valID);
            if (step == u"button") {
                // Reads the caption, sets it with a suffix, disables the button.
                const ComPtr<IVxVCLButton> button = target.As<IVxVCLButton>();
                if (!button)
                    throw Exception("no button");
                WideString caption;
                OleCheck(button->Get_Caption(&caption));
                // The local copy keeps the old caption for the result: "Save" becomes "Save
                // (plugin)" on the button, while the step answers "Save|0" once the button is
                // disabled.
                OleCheck(button->Set_Caption(caption + u" (plugin)"));
                OleCheck(button->Set_Enabled(VARIANT_FALSE));
                // Starts as the opposite of what was just set, so a getter that writes nothing
                // shows up as "-1".
                WordBool enabled = VARIANT_TRUE;
                OleCheck(button->Get_Enabled(&enabled));
                *result = caption + u"|" + Num(enabled);
            } else if (step == u"menu") {
                // Walks a popup menu: the captions of its items.
                const ComPtr<IVxVCLPopupMenu> menu = target.As<IVxVCLPopupMenu>();
                if (!menu)
                    throw Exception("no popup menu");
                // The menu's entries are children of this root item. Only that first level is
                // walked, so submenus do not appear in the result.
                ComPtr<IVxVCLMenuItem> root;
                OleCheck(menu->Get_Items(root.ReleaseAndGetAddressOf()));
                std::int32_t count = 0;
                OleCheck(root->Get_Count(&count));
                for (std::int32_t i = 0; i < count; ++i) {
                    ComPtr<IVxVCLMenuItem> item;
                    OleCheck(root->Get_Items(i, item.ReleaseAndGetAddressOf()));
                    WideString caption;
                    OleCheck(item->Get_Caption(&caption));
                    *result += (i ? u"|" : u"") + caption;
                }
            } else if (step == u"font") {
                // The button's font made bold through IFont, then its name read back by dispatch id.
                ComPtr<IFont> font;
                OleCheck(Button(target)->Get_Font(font.ReleaseAndGetAddressOf()));
                // The font is changed in place and not set back on the button. The name is then
                // read through another interface of the same object.
                OleCheck(font->put_Bold(VARIANT_TRUE));
                *result = DispatchInvokeByName(QueryAs<IFontDisp>(font.Get()).Get(), u"Name", {},
                                               DISPATCH_PROPERTYGET).ToString();
            } else if (step == u"foreignfont") {
                // A font object of this module put into the button.
                const ComPtr<vxtest::TForeignFont> font = MakeCom<vxtest::TForeignFont>();
                // The local reference ends with this step, so a button that keeps the font has to
                // hold its own. Nothing is written to the result.
                OleCheck(Button(target)->Set_Font(static_cast<vxtest::IFontStubs*>(font.Get())));
            } else if (step == u"controls") {
                // The child count, and whether Controls(0) twice gives two objects.
                const ComPtr<IVxVCLWinControl> parent = target.As<IVxVCLWinControl>();
                if (!parent)
                    throw Exception("no windowed control");
                std::int32_t count = 0;
                OleCheck(parent->Get_ControlCount(&count));
                // Both references are held during the comparison. Were the first released early, a
                // second object could reuse its address and look the same.
                ComPtr<IVxVCLControl> a, b;
                // The step needs a parent with at least one child, as it reads index 0 twice. Two
                // children, one object and the hint "Go" give "2|same|Go".
                OleCheck(parent->Get_Controls(0, a.ReleaseAndGetAddressOf()));
                OleCheck(parent->Get_Controls(0, b.ReleaseAndGetAddressOf()));
                WideString hint;
                OleCheck(a->Get_Hint(&hint));
                *result = Num(count) + (a.Get() == b.Get() ? u"|same|" : u"|two|") + hint;
            } else if (step == u"thread") {
                // The caption read from a worker thread of the plugin.
                const ComPtr<IVxVCLButton> button = Button(target);
                // Two routes are tried, the interface and the dispatch name, and their codes are
                // reported separately. They print unsigned, so a code such as 0x8001010E would
                // read 2147549454.
                HRESULT early = S_OK;
                HRESULT byName = S_OK;
                // An exception leaving a thread function ends the process. The worker therefore
                // keeps plain HRESULTs and uses DispatchCallByName, which answers a code, where
                // the other steps use OleCheck and DispatchInvokeByName.
                std::thread worker([&] {
                    WideString caption;
                    early = button->Get_Caption(&caption);
                    Variant value;
                    byName = DispatchCallByName(button.Get(), u"Caption", {}, &value);
                });
                // Must come before the codes are read and before the captured locals go out of
                // scope. The calling thread is blocked meanwhile, so a call that had to be served
                // by that thread would hang here.
                worker.join();
                *result = Utf8ToWide(std::to_string(static_cast<std::uint32_t>(early)) + "|" +
                                     std::to_string(static_cast<std::uint32_t>(byName)));
            } else if (step == u"edit") {
                // The text read and extended, the password character read.
                const ComPtr<IVxVCLEdit> edit = Expect<IVxVCLEdit>(target);
                // The result shows the text before the change, then the length and first code unit
                // of the mask. Text "abc" and mask "*" give "abc|1|42"; an empty mask gives "0|-1"
                // in the last two places.
                WideString text, mask;
                OleCheck(edit->Get_Text(&text));
                OleCheck(edit->Set_Text(text + u"!"));
                OleCheck(edit->Get_PasswordChar(&mask));
                *result = text + u"|" + Num(static_cast<std::int32_t>(mask.size())) + u"|" + Num(mask.empty() ? -1 : mask[0]);
            } else if (step == u"checkbox") {
                // Checked with 1, its state read, then grayed.
                const ComPtr<IVxVCLCheckBox> box = Expect<IVxVCLCheckBox>(target);
                // Passes 1 and not VARIANT_TRUE, which is -1; the value read back shows which form
                // of true the getter answers.
                OleCheck(box->Set_Checked(1));
                WordBool checked = 0;
                OleCheck(box->Get_Checked(&checked));
                EVxVCLCheckBoxState state{};
                OleCheck(box->Get_State(&state));
                OleCheck(box->Set_State(CheckBoxStatecbGrayed));
                EVxVCLCheckBoxState grayed{};
                OleCheck(box->Get_State(&grayed));
                *result = Num(checked) + u"|" + Num(state) + u"|" + Num(grayed);
            } else if (step == u"popup") {
                // The popup menu twice: none, or the same object both times.
                const Variant a = DispatchInvokeByName(target.Get(), u"PopupMenu", {}, DISPATCH_PROPERTYGET);
                const Variant b = DispatchInvokeByName(target.Get(), u"PopupMenu", {}, DISPATCH_PROPERTYGET);
                const ComPtr<IUnknown> first = a.ToUnknown();
                const ComPtr<IUnknown> second = b.ToUnknown();
                // Four outcomes: "none" when both reads give nothing, "one" when only the second
                // gives a menu, and otherwise "same|" or "two|" with the first menu's ID. Both
                // objects are held while their addresses are compared.
                if (!first)
                    *result = second ? u"one" : u"none";
                else
                    *result = (first.Get() == second.Get() ? u"same|" : u"two|") + IdOf(first.Get());
            } else if (step.starts_with(u"strings:")) {
                // A string list member (Lines, Items): its texts, then a line added to
                // the copy, and the count of a second copy.
                const WideString member = step.substr(8);
                // Reads the property again on each call, so the second count comes from a new read
                // and not from the list that was changed. The member name is what follows the
                // eight characters of "strings:".
                const auto list = [&] {
                    const Variant v = DispatchInvokeByName(target.Get(), member, {}, DISPATCH_PROPERTYGET);
                    const ComPtr<IVxWideStringList> strings = QueryAs<IVxWideStringList>(v.ToUnknown().Get());
                    if (!strings)
                        throw Exception("no string list");
                    return strings;
                };
                const ComPtr<IVxWideStringList> first = list();
                std::int32_t count = 0;
                OleCheck(first->Get_Count(&count));
                WideString texts;
                for (std::int32_t i = 0; i < count; ++i) {
                    WideString text;
                    OleCheck(first->Get_Strings(i, &text));
                    texts += (i ? u"," : u"") + text;
                }
                // With the texts "a" and "b", a list that is a copy gives "2|a,b|2"; one tied to
                // the control would give 3 at the end.
                OleCheck(first->Add(u"added"));
                std::int32_t again = 0;
                OleCheck(list()->Get_Count(&again));
                *result = Num(count) + u"|" + texts + u"|" + Num(again);
            } else if (ToolStep(step, target, result)) {
            } else if (PageStep(step, target, result)) {
            } else if (PanelStep(step, target, result)) {
            } else if (FormStep(step, target, result)) {
            } else {
                // Reached when no step function claimed the step. The empty branches above are
                // intended: those functions do their work inside the condition and fill in the
                // result themselves.
                throw Exception("unknown step");
            }
        });
    }

    // The kinds are "dispatch", "fail", "twice", "unhook:<sink name>", "decide:<number>" and
    // "remove:<place>". Any other text gives a sink that records and answers S_OK.
    HRESULT Hook(const WideString& valID, const WideString& kind, const WideString& name) override
    {
        return SafeCall([&] {
            const ComPtr<IVxVCLBaseObject> target = Find(valID);
            ComPtr<IDispatch> sink;
            if (kind == u"dispatch") {
                // The dispatch base alone: IDispatch and no event interface.
                sink = QueryAs<IDispatch>(static_cast<IUnknown*>(
                    static_cast<TVxInterfacedObject*>(MakeCom<TVxDispatchObject>().Get())));
            } else {
                const bool fail = kind == u"fail";
                // The three prefixes with a value, "unhook:", "decide:" and "remove:", are seven
                // characters long, hence substr(7): "unhook:b" yields "b".
                const WideString unhook = kind.starts_with(u"unhook:") ? kind.substr(7) : WideString();
                // The target is handed over only with a name to unhook, so the other kinds do not
                // keep the object alive.
                const ComPtr<TRecordingSink> recording = MakeCom<TRecordingSink>(
                    name, fail ? E_ACCESSDENIED : S_OK, unhook.empty() ? nullptr : target, unhook, &FSinks);
                sink = QueryAs<IDispatch>(static_cast<IVxVCLEVENTButton*>(recording.Get()));
                // The number becomes the WordBool as it stands: "decide:0" is false and
                // "decide:-1" is VARIANT_TRUE. Text without digits makes stoi throw before the
                // final hook is made.
                if (kind.starts_with(u"decide:"))
                    recording->SetDecision(static_cast<WordBool>(std::stoi(WideToUtf8(kind.substr(7)))));
                if (kind.starts_with(u"remove:"))
                    recording->SetRemove(FUI.Get(), kind.substr(7));
                // The same object once more, through another of its interface pointers.
                if (kind == u"twice")
                    OleCheck(target->HookEvent(static_cast<IVxVCLEVENTButton*>(recording.Get())));
            }
            // For the "twice" kind this is the second hook of one object, here through the queried
            // IDispatch pointer.
            OleCheck(target->HookEvent(sink.Get()));
            // Filed only after the hook succeeded. Using a name again replaces the entry without
            // unhooking the earlier sink, which Unhook can then no longer reach by name.
            FSinks[name] = sink;
        });
    }

    // The sink stays in the map afterwards, so the same name can be unhooked a second time and the
    // target's answer to that seen.
    HRESULT Unhook(const WideString& valID, const WideString& name) override
    {
        return SafeCall([&] {
            const auto it = FSinks.find(name);
            if (it == FSinks.end())
                throw Exception("no such sink");
            OleCheck(Find(valID)->UnHookEvent(it->second.Get()));
        });
    }

    // Puts a test's own line among the events, which shows what happened before and after it.
    HRESULT Note(const WideString& line) override
    {
        Journal().push_back(line);
        return S_OK;
    }

    // Ends each line with a line feed, so two entries "a" and "b" come back as "a\nb\n" and an
    // empty journal as an empty string. Lines are handed out once.
    HRESULT TakeJournal(WideString* lines) override
    {
        lines->clear();
        for (const WideString& line : Journal())
            *lines += line + u"\n";
        Journal().clear();
        return S_OK;
    }

    // Drops the map's references without unhooking the sinks. UnLoad calls it because a reference
    // to the probe held elsewhere would otherwise keep the sinks as well.
    void Forget() { FSinks.clear(); }

private:
    // Throws where the interface is missing, so callers can use the pointer without a check of
    // their own.
    template <class I>
    static ComPtr<I> Expect(const ComPtr<IVxVCLBaseObject>& target)
    {
        const ComPtr<I> wanted = target.As<I>();
        if (!wanted)
            throw Exception("not the expected interface");
        return wanted;
    }

    static ComPtr<IVxVCLButton> Button(const ComPtr<IVxVCLBaseObject>& target)
    {
        const ComPtr<IVxVCLButton> button = target.As<IVxVCLButton>();
        if (!button)
            throw Exception("no button");
        return button;
    }

    // Tells two failures apart: an HRESULT from the service is passed on by OleCheck, while a call
    // that succeeds but yields no object is reported with the ID that was asked for.
    ComPtr<IVxVCLBaseObject> Find(const WideString& id)
    {
        ComPtr<IVxVCLBaseObject> found;
        OleCheck(FUI->QueryUIObject(id, found.ReleaseAndGetAddressOf()));
        if (!found)
            throw EOleSysError("nothing filed under " + WideToUtf8(id), E_INVALIDARG);
        return found;
    }

    ComPtr<IVxUIService> FUI;
    // Keeps the sinks reachable by name for Unhook and for sinks that unhook another. Recording
    // sinks point to this map, so it must stay in place while they are in use.
    TSinkMap FSinks;
};

// Load and UnLoad form a pair: what one registers and holds, the other gives back. The plugin
// keeps its own reference to the probe so that it can clear its sinks at the end.
class TUITestPlugin : public VxImplements<TVxDispatchObject, IVxPlugin> {
public:
    // Goes from the service manager to the main frame and from there to the UI service, and stops
    // at the first link that is missing. The probe is registered last, when it already has the
    // service it needs for lookups.
    HRESULT Load(IVxPluginResource* resource) override
    {
        return SafeCall([&] {
            ComPtr<IVxServiceManager> registry;
            OleCheck(resource->Get_ServiceManager(registry.ReleaseAndGetAddressOf()));
            ComPtr<IVxService> service;
            OleCheck(registry->Get_DefaultService(u"/service/ui/mainframe", service.ReleaseAndGetAddressOf()));
            const ComPtr<IVxMainFrame> frame = service.As<IVxMainFrame>();
            if (!frame)
                throw Exception("no main frame");
            OleCheck(frame->Get_UIService(FUI.ReleaseAndGetAddressOf()));
            FProbe = MakeCom<TProbe>(FUI);
            // The cast names one base of the probe as the object to register; the service files it
            // under the ID that this interface answers.
            OleCheck(FUI->RegisterUIObject(static_cast<IVxVCLBaseObject*>(FProbe.Get())));
        });
    }
    HRESULT UnLoad() override
    {
        return SafeCall([&] {
            // Null when Load stopped before it had the service; there is then no probe to take out
            // either.
            if (FUI)
                OleCheck(FUI->RemoveUIObject(vxtest::kProbeID));
            // The sinks go before the plugin's reference to the probe is dropped, while their map
            // still exists.
            if (FProbe)
                FProbe->Forget();
            FProbe.Reset();
            FUI.Reset();
            // The journal belongs to the module and not to this object, so without this its lines
            // would turn up after another Load in the same module.
            Journal().clear();
        });
    }
    HRESULT Get_PluginInfo(TVxPluginInfo* result) override
    {
        *result = TVxPluginInfo{};
        result->Name = u"Plugin UI test plugin";
        return S_OK;
    }

private:
    ComPtr<IVxUIService> FUI;
    ComPtr<TProbe> FProbe;
};

// Ties the class id and the program's name for the class to the function that creates the plugin
// object.
const VxModuleClass kClasses[] = {{kClass, "KelvoPluginUITest.Plugin", &VxCreateInstance<TUITestPlugin>}};

constexpr ImplTypeDesc kPluginImpl[] = {{IVxPlugin::iid, true, false}};
// Uses the same kClass as kClasses, so the class described in the type library is the one the
// module creates. The tables refer to each other by address, from kPluginImpl up to kTypeLib, and
// are therefore defined in this order.
constexpr TypeDesc kTypes[] = {TypeDesc{TypeKind::CoClass, u"Plugin", kClass, {}, kPluginImpl}};
constexpr const TypeDesc* kTypeList[] = {&kTypes[0]};
constexpr TypeLibDesc kTypeLib{u"KelvoPluginUITest", kLibrary, 1, 0, kTypeList};

} // namespace

KELVO_TEST_PLUGIN_MODULE(kClasses, kTypeLib)
