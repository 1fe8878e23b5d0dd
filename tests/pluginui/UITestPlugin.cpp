// A plugin for the plugin UI tests, loaded by the program's plugin manager.
// At Load it finds the UI service through "/service/ui/mainframe" and files
// its probe (UITestProbe.h) there; everything else it does on the probe's
// requests, through the wrappers' IDispatch by name or their interfaces.
#include "ForeignFont.h"
#include "UITestProbe.h"

#include "VxCommon/VxComServer.h"
#include "platform/disp/TypeLibrary.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace vx;

namespace {

// The same id stands in the class table and in the type library's coclass, so both describe one
// class.
constexpr CLSID kClass = "{5D0A3E61-7C1B-4C59-9E2A-0B6F4C1D8E22}"_guid;
constexpr GUID kLibrary = "{5D0A3E61-7C1B-4C59-9E2A-0B6F4C1D8E23}"_guid;

// One list shared by the sinks and the probe, which keeps their entries in the order they
// happened. It has no lock, so it is for one thread at a time; the worker in the "thread" step
// writes nothing to it.
std::vector<WideString>& Journal()
{
    static std::vector<WideString> journal;
    return journal;
}

// Gives a readable mark instead of an error, so that an event from a sender without an ID, or
// without the interface, is still recorded.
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

// A WordBool passed here prints as a number, so true appears as -1.
WideString Num(std::int32_t v) { return Utf8ToWide(std::to_string(v)); }

class TRecordingSink;
using TSinkMap = std::map<WideString, ComPtr<IDispatch>>;

// Records every event it receives as "<name>.<event>(<sender id>[, values])".
class TRecordingSink : public VxImplements<TVxDispatchObject, IVxVCLEVENTButton, IVxVCLEVENTMenuItem,
                                           IVxVCLEVENTPopupMenu, IVxVCLEVENTImageList> {
public:
    // The sink answers every event with the given result. A target and an unhook name are given
    // together, for a sink that unhooks while it is being called. The map is borrowed and must
    // outlive the sink.
    TRecordingSink(WideString name, HRESULT answer, ComPtr<IVxVCLBaseObject> target, WideString unhook,
                   TSinkMap* sinks)
        : FName(std::move(name)), FAnswer(answer), FTarget(std::move(target)), FUnhook(std::move(unhook)),
          FSinks(sinks)
    {
    }

    // IVxVCLEVENTButton
    HRESULT OnClick(IVxVCLButton* s) override { return Got(u"OnClick", s); }
    HRESULT OnContextPopup(IVxVCLButton* s, WordBool handled) override
    {
        return Got(u"OnContextPopup", s, u", " + Num(handled));
    }
    // The drag and dock events leave their coordinates and state out of the journal; only the
    // event and the sender are recorded.
    HRESULT OnDragDrop(IVxVCLButton* s, std::int32_t, std::int32_t) override { return Got(u"OnDragDrop", s); }
    HRESULT OnDragOver(IVxVCLButton* s, std::int32_t, std::int32_t, WordBool) override
    {
        return Got(u"OnDragOver", s);
    }
    HRESULT OnEndDock(IVxVCLButton* s, std::int32_t, std::int32_t) override { return Got(u"OnEndDock", s); }
    HRESULT OnEndDrag(IVxVCLButton* s, std::int32_t, std::int32_t) override { return Got(u"OnEndDrag", s); }
    HRESULT OnEnter(IVxVCLButton* s) override { return Got(u"OnEnter", s); }
    HRESULT OnExit(IVxVCLButton* s) override { return Got(u"OnExit", s); }
    HRESULT OnKeyDown(IVxVCLButton* s, std::int32_t key) override { return Got(u"OnKeyDown", s, u", " + Num(key)); }
    HRESULT OnKeyPress(IVxVCLButton* s, const WideString& key) override
    {
        return Got(u"OnKeyPress", s, u", " + key);
    }
    HRESULT OnKeyUp(IVxVCLButton* s, std::int32_t key) override { return Got(u"OnKeyUp", s, u", " + Num(key)); }
    HRESULT OnMouseDown(IVxVCLButton* s, std::int32_t x, std::int32_t y) override
    {
        return Got(u"OnMouseDown", s, u", " + Num(x) + u", " + Num(y));
    }
    HRESULT OnMouseMove(IVxVCLButton* s, std::int32_t x, std::int32_t y) override
    {
        return Got(u"OnMouseMove", s, u", " + Num(x) + u", " + Num(y));
    }
    HRESULT OnMouseUp(IVxVCLButton* s, std::int32_t x, std::int32_t y) override
    {
        return Got(u"OnMouseUp", s, u", " + Num(x) + u", " + Num(y));
    }
    HRESULT OnStartDock(IVxVCLButton* s) override { return Got(u"OnStartDock", s); }
    HRESULT OnStartDrag(IVxVCLButton* s) override { return Got(u"OnStartDrag", s); }

    // IVxVCLEVENTMenuItem
    HRESULT OnClick(IVxVCLMenuItem* s) override { return Got(u"OnClick", s); }
    HRESULT OnDrawItem(IVxVCLMenuItem* s, WordBool) override { return Got(u"OnDrawItem", s); }
    HRESULT OnAdvancedDrawItem(IVxVCLMenuItem* s) override { return Got(u"OnAdvancedDrawItem", s); }
    HRESULT OnMeasureItem(IVxVCLMenuItem* s, std::int32_t, std::int32_t) override
    {
        return Got(u"OnMeasureItem", s);
    }

    // IVxVCLEVENTPopupMenu
    HRESULT OnChange(IVxVCLPopupMenu* s, IVxVCLMenuItem* source, WordBool rebuild) override
    {
        // Marks a change reported without an item, which an empty caption could not show.
        WideString caption = u"(null)";
        if (source)
            source->Get_Caption(&caption);
        return Got(u"OnChange", s, u", " + caption + u", " + Num(rebuild));
    }
    HRESULT OnPopup(IVxVCLPopupMenu* s) override { return Got(u"OnPopup", s); }

    // IVxVCLEVENTImageList
    HRESULT OnChange(IVxVCLImageList* s) override
    {
        // Stays at -1 when the event comes without an image list to ask.
        std::int32_t count = -1;
        if (s)
            s->Get_Count(&count);
        return Got(u"OnChange", s, u", " + Num(count));
    }

private:
    // The common path of all events: record, unhook if asked to, then answer. A mouse press on an
    // object with the ID ok at 4, 7, received by a sink named a, gives "a.OnMouseDown(ok, 4, 7)".
    HRESULT Got(const char16_t* event, IUnknown* sender, const WideString& extra = {})
    {
        // Written before the unhooking, so the event is on record whatever the calls below do.
        Journal().push_back(FName + u"." + event + u"(" + IdOf(sender) + extra + u")");
        if (!FUnhook.empty() && FTarget) {
            // A reference of its own keeps the target alive through both calls.
            const ComPtr<IVxVCLBaseObject> target = FTarget;
            // Takes this sink off while the target is still delivering the event, so the target's
            // list of hooks changes during its own round.
            OleCheck(target->UnHookEvent(QueryAs<IDispatch>(static_cast<IVxVCLEVENTButton*>(this)).Get()));
            // The second sink may be one that has not had its turn in this round. A name that is
            // not in the map is passed over.
            if (const auto it = FSinks->find(FUnhook); it != FSinks->end())
                OleCheck(target->UnHookEvent(it->second.Get()));
        }
        // COM keeps the error object for the calling thread, so the caller can fetch the text that
        // goes with the failing result.
        if (Failed(FAnswer))
            SetErrorInfo(CreateErrorInfo(IVxVCLEVENTButton::iid, u"test sink", u"the sink refuses the event"));
        return FAnswer;
    }

    WideString FName;
    HRESULT FAnswer;
    ComPtr<IVxVCLBaseObject> FTarget;
    WideString FUnhook;
    TSinkMap* FSinks;
};

// Carries out the tests' requests from inside the plugin. Each request looks its target up again
// by ID through the UI service, so the probe keeps no widget between calls, apart from targets
// held by unhooking sinks.
class TProbe : public VxImplements<TVxDispatchObject, IVxVCLBaseObject, vxtest::IVxUITestProbe> {
public:
    explicit TProbe(ComPtr<IVxUIService> ui) : FUI(std::move(ui)) {}

    // IVxVCLBaseObject: only its ID matters.
    HRESULT HookEvent(IDispatch*) override { return S_OK; }
    HRESULT UnHookEvent(IDispatch*) override { return S_OK; }
    HRESULT Get_ID(WideString* r) override { return *r = vxtest::kProbeID, S_OK; }
    // The ID is fixed, because UnLoad removes the probe under the same constant.
    HRESULT Set_ID(const WideString&) override { return E_ACCESSDENIED; }
    HRESULT Get_Description(WideString* r) override { return *r = u"test probe", S_OK; }
    HRESULT Set_Description(const WideString&) override { return E_ACCESSDENIED; }

    HRESULT CallByName(const WideString& valID, const WideString& member, std::int32_t flags, const Variant& arg,
                       Variant* result) override
    {
        // The lambda returns nothing and reports trouble by throwing; the HRESULT for the caller
        // comes from SafeCall.
        return SafeCall([&] {
            const ComPtr<IVxVCLBaseObject> target = Find(valID);
            // An empty Variant stands for no argument, as for a plain property get, so an empty
            // value cannot itself be passed on.
            std::vector<Variant> args;
            if (!arg.IsEmpty())
                args.push_back(arg);
            *result = DispatchInvokeByName(target.Get(), member, args, static_cast<std::uint16_t>(flags));
        });
    }

    // Runs one named step through the typed interfaces instead of by name. The menu step appends
    // to the result, so it counts on an empty string coming in; the foreignfont step leaves the
    // result as it was.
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
                // Read before the change, so the result carries the old caption: a button "Go"
                // then shows "Go (plugin)" and the answer is "Go|0".
                OleCheck(button->Get_Caption(&caption));
                OleCheck(button->Set_Caption(caption + u" (plugin)"));
                OleCheck(button->Set_Enabled(VARIANT_FALSE));
                // Starts as true, so a 0 in the answer must have come from the button.
                WordBool enabled = VARIANT_TRUE;
                OleCheck(button->Get_Enabled(&enabled));
                *result = caption + u"|" + Num(enabled);
            } else if (step == u"menu") {
                // Walks a popup menu: the captions of its items.
                const ComPtr<IVxVCLPopupMenu> menu = target.As<IVxVCLPopupMenu>();
                if (!menu)
                    throw Exception("no popup menu");
                ComPtr<IVxVCLMenuItem> root;
                // The items hang under one root item, whose own count and children are the top
                // level of the menu.
                OleCheck(menu->Get_Items(root.ReleaseAndGetAddressOf()));
                std::int32_t count = 0;
                OleCheck(root->Get_Count(&count));
                for (std::int32_t i = 0; i < count; ++i) {
                    // A separator goes before every item but the first, so two items give
                    // "Open|Close" and an empty menu gives an empty string.
                    ComPtr<IVxVCLMenuItem> item;
                    OleCheck(root->Get_Items(i, item.ReleaseAndGetAddressOf()));
                    WideString caption;
                    OleCheck(item->Get_Caption(&caption));
                    *result += (i ? u"|" : u"") + caption;
                }
            } else if (step == u"font") {
                // The button's font made bold through IFont, then its name read back by dispatch id.
                ComPtr<IFont> font;
                // The font comes as a live COM object, and bold is set on that object without
                // putting it back into the button. The name is then read through IFontDisp, which
                // has no typed getter and is served by IDispatch alone.
                OleCheck(Button(target)->Get_Font(font.ReleaseAndGetAddressOf()));
                OleCheck(font->put_Bold(VARIANT_TRUE));
                *result = DispatchInvokeByName(QueryAs<IFontDisp>(font.Get()).Get(), u"Name", {},
                                               DISPATCH_PROPERTYGET).ToString();
            } else if (step == u"foreignfont") {
                // A font object of this module put into the button.
                const ComPtr<vxtest::TForeignFont> font = MakeCom<vxtest::TForeignFont>();
                // The cast picks the interface under which the button receives the font; the local
                // reference keeps the font alive during the call.
                OleCheck(Button(target)->Set_Font(static_cast<vxtest::IFontStubs*>(font.Get())));
            } else if (step == u"controls") {
                // The child count, and whether Controls(0) twice gives two objects.
                const ComPtr<IVxVCLWinControl> parent = target.As<IVxVCLWinControl>();
                if (!parent)
                    throw Exception("no windowed control");
                std::int32_t count = 0;
                OleCheck(parent->Get_ControlCount(&count));
                // Both references are held at once. If the first were released before the second
                // call, a new object could get the same address and look like the same one.
                ComPtr<IVxVCLControl> a, b;
                OleCheck(parent->Get_Controls(0, a.ReleaseAndGetAddressOf()));
                OleCheck(parent->Get_Controls(0, b.ReleaseAndGetAddressOf()));
                WideString hint;
                OleCheck(a->Get_Hint(&hint));
                *result = Num(count) + (a.Get() == b.Get() ? u"|same|" : u"|two|") + hint;
            } else if (step == u"thread") {
                // The caption read from a worker thread of the plugin.
                const ComPtr<IVxVCLButton> button = Button(target);
                // The button is found on the calling thread, and its pointer is then used directly
                // on the worker, once through the interface and once by name.
                HRESULT early = S_OK;
                HRESULT byName = S_OK;
                std::thread worker([&] {
                    WideString caption;
                    // The results are only stored here and not thrown, because an exception that
                    // leaves a std::thread function ends the process.
                    early = button->Get_Caption(&caption);
                    Variant value;
                    byName = DispatchCallByName(button.Get(), u"Caption", {}, &value);
                });
                // Joining makes the two results ready to read. It also blocks the calling thread,
                // so the button has to answer the worker without that thread's help. Codes are
                // printed unsigned: success is 0, and E_FAIL would be 2147500037.
                worker.join();
                *result = Utf8ToWide(std::to_string(static_cast<std::uint32_t>(early)) + "|" +
                                     std::to_string(static_cast<std::uint32_t>(byName)));
            } else {
                throw Exception("unknown step");
            }
        });
    }

    // The kind picks the sink: "dispatch" has no event interface, "fail" refuses each event,
    // "unhook:" and a name takes itself and that sink off, and "twice" is hooked through two
    // pointers. Any other kind is a plain recorder.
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
                // Seven is the length of "unhook:", so "unhook:b" gives b. With nothing after the
                // colon the sink only records.
                const WideString unhook = kind.starts_with(u"unhook:") ? kind.substr(7) : WideString();
                // Only an unhooking sink gets the target, so the others hold no reference to the
                // object they listen to.
                const ComPtr<TRecordingSink> recording = MakeCom<TRecordingSink>(
                    name, fail ? E_ACCESSDENIED : S_OK, unhook.empty() ? nullptr : target, unhook, &FSinks);
                sink = QueryAs<IDispatch>(static_cast<IVxVCLEVENTButton*>(recording.Get()));
                // The same object once more, through another of its interface pointers.
                if (kind == u"twice")
                    OleCheck(target->HookEvent(static_cast<IVxVCLEVENTButton*>(recording.Get())));
            }
            // For "twice" this is the second hook of one object. The pointers may differ, but COM
            // identity is decided by the IUnknown that both lead to.
            OleCheck(target->HookEvent(sink.Get()));
            // Kept only after the hook succeeded. A name used again replaces the older sink in the
            // map, and Unhook then reaches the newer one.
            FSinks[name] = sink;
        });
    }

    HRESULT Unhook(const WideString& valID, const WideString& name) override
    {
        return SafeCall([&] {
            const auto it = FSinks.find(name);
            if (it == FSinks.end())
                throw Exception("no such sink");
            // The sink stays in the map, so a repeated Unhook still reaches the target and the
            // test sees how it answers.
            OleCheck(Find(valID)->UnHookEvent(it->second.Get()));
        });
    }

    // Lets a test put its own lines between the events, to show what came before and after them.
    HRESULT Note(const WideString& line) override
    {
        Journal().push_back(line);
        return S_OK;
    }

    // Every entry ends with a line break, and the journal is emptied, so the next call returns
    // only what came since.
    HRESULT TakeJournal(WideString* lines) override
    {
        lines->clear();
        for (const WideString& line : Journal())
            *lines += line + u"\n";
        Journal().clear();
        return S_OK;
    }

    // Releases the sinks, and with them the targets that unhooking sinks hold, even if someone
    // still has a reference to the probe.
    void Forget() { FSinks.clear(); }

private:
    static ComPtr<IVxVCLButton> Button(const ComPtr<IVxVCLBaseObject>& target)
    {
        const ComPtr<IVxVCLButton> button = target.As<IVxVCLButton>();
        if (!button)
            throw Exception("no button");
        return button;
    }

    ComPtr<IVxVCLBaseObject> Find(const WideString& id)
    {
        ComPtr<IVxVCLBaseObject> found;
        OleCheck(FUI->QueryUIObject(id, found.ReleaseAndGetAddressOf()));
        // The lookup can succeed and still give no object; this turns that into a failure that
        // names the missing ID.
        if (!found)
            throw EOleSysError("nothing filed under " + WideToUtf8(id), E_INVALIDARG);
        return found;
    }

    ComPtr<IVxUIService> FUI;
    TSinkMap FSinks;
};

class TUITestPlugin : public VxImplements<TVxDispatchObject, IVxPlugin> {
public:
    // Goes from the resource to the service manager, the main frame and its UI service, and files
    // the probe there last, when it is ready for requests. A failing step throws and leaves the
    // later members empty.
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
            // The probe has several interface bases; the cast chooses the one the service files
            // and later finds by ID.
            OleCheck(FUI->RegisterUIObject(static_cast<IVxVCLBaseObject*>(FProbe.Get())));
        });
    }
    // Undoes Load from the outside in: the probe is first taken out of the service so that no new
    // request finds it, then its sinks, the probe and the service are released. The null checks
    // let this run after a Load that stopped early.
    HRESULT UnLoad() override
    {
        return SafeCall([&] {
            if (FUI)
                OleCheck(FUI->RemoveUIObject(vxtest::kProbeID));
            if (FProbe)
                FProbe->Forget();
            FProbe.Reset();
            FUI.Reset();
            // The journal belongs to the module and not to the plugin object, so without this a
            // later Load would start with old entries.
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

// The one class of this module; object creation, registration and removal below all work from this
// table.
const VxModuleClass kClasses[] = {{kClass, "KelvoPluginUITest.Plugin", &VxCreateInstance<TUITestPlugin>}};

constexpr ImplTypeDesc kPluginImpl[] = {{IVxPlugin::iid, true, false}};
// These descriptions refer to each other by address, from the library to the type list, the type
// and its interface. They stay at namespace scope so that the addresses hold as long as the module
// is loaded.
constexpr TypeDesc kTypes[] = {TypeDesc{TypeKind::CoClass, u"Plugin", kClass, {}, kPluginImpl}};
constexpr const TypeDesc* kTypeList[] = {&kTypes[0]};
constexpr TypeLibDesc kTypeLib{u"KelvoPluginUITest", kLibrary, 1, 0, kTypeList};

// Only its address matters: it lies inside this module and is handed to the registration.
const char gHere = 0;
// The variable exists for its initialiser, which sets the module's type library while the module
// is being loaded, before the host can create the plugin.
const bool gInitialised = [] {
    SetModuleTypeLibrary(StaticTypeLib(kTypeLib));
    return true;
}();

} // namespace

VX_EXPORT HRESULT VxGetTypeLibrary(ITypeLib** lib)
{
    if (!lib)
        return E_POINTER;
    *lib = StaticTypeLib(kTypeLib);
    return S_OK;
}
VX_EXPORT HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** ppv)
{
    return VxModuleGetClassObject(kClasses, clsid, iid, ppv);
}
// Answers that the module is still in use, so COM does not unload it while sinks or fonts made
// here may be referenced elsewhere.
VX_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
VX_EXPORT HRESULT DllRegisterServer() { return VxModuleRegister(kClasses, StaticTypeLib(kTypeLib), &gHere); }
VX_EXPORT HRESULT DllUnregisterServer() { return VxModuleUnregister(kClasses, StaticTypeLib(kTypeLib)); }
