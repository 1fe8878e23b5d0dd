// The test plugin's parts for tool buttons and tool bars: the recording of
// their events (RECORD_TOOLS, inside the recording sink) and its steps.
// Included by UITestPlugin.cpp after its helpers, inside its unnamed
// namespace (the interfaces come with pluginuiintf/VxVCLToolLibrary.h).
#pragma once

// Turns tool button and tool bar events into journal lines, and runs two test steps on a tool bar.
// The macros expand to overrides that hand the event's name, its sender and, for some events, its
// values to Got, which writes the line and supplies the HRESULT. ToolStep stands in a chain of
// step functions that the probe's Early tries in turn: false passes the step on, true ends the
// search, and an exception reports a step that is its own but can't be done.
#define RECORD_XY(S, E)                                                                                         \
    HRESULT E(S* s, std::int32_t x, std::int32_t y) override { return Got(u"" #E, s, u", " + Num(x) + u", " + Num(y)); }
// For events recorded without values. The empty u"" literal in front turns the stringized name
// into a char16_t string, so RECORD_PLAIN(IVxVCLToolBar, OnExit) passes u"OnExit" to Got. The
// override keyword makes a misspelt event name a compile error instead of a new method that
// nothing calls.
#define RECORD_PLAIN(S, E)                                                                                      \
    HRESULT E(S* s) override { return Got(u"" #E, s); }
// Must be expanded inside the sink class, where Got is in reach. RECORD_CLICK, RECORD_CONTEXT,
// RECORD_DBLCLICK and RECORD_MOUSE are defined after this header is included, which works because
// they are expanded where RECORD_TOOLS is used. Buttons and bars share event names, so the
// overloads differ by sender type. OnDragOver, OnDockOver, the custom draw and the customize
// events record the sender alone. Lines are joined before comments are removed, so a line comment
// in here would swallow the rest of the macro.
#define RECORD_TOOLS                                                                                            \
    RECORD_CLICK(IVxVCLToolButton)                                                                              \
    RECORD_CONTEXT(IVxVCLToolButton)                                                                            \
    RECORD_MOUSE(IVxVCLToolButton)                                                                              \
    RECORD_XY(IVxVCLToolButton, OnDragDrop)                                                                     \
    RECORD_XY(IVxVCLToolButton, OnEndDock)                                                                      \
    RECORD_XY(IVxVCLToolButton, OnEndDrag)                                                                      \
    HRESULT OnDragOver(IVxVCLToolButton* s, std::int32_t, std::int32_t, WordBool) override                      \
    {                                                                                                           \
        return Got(u"OnDragOver", s);                                                                           \
    }                                                                                                           \
    RECORD_PLAIN(IVxVCLToolButton, OnStartDock)                                                                 \
    RECORD_PLAIN(IVxVCLToolButton, OnStartDrag)                                                                 \
    RECORD_CLICK(IVxVCLToolBar)                                                                                 \
    RECORD_CONTEXT(IVxVCLToolBar)                                                                               \
    RECORD_DBLCLICK(IVxVCLToolBar)                                                                              \
    RECORD_XY(IVxVCLToolBar, OnDragDrop)                                                                        \
    RECORD_XY(IVxVCLToolBar, OnEndDock)                                                                         \
    RECORD_XY(IVxVCLToolBar, OnEndDrag)                                                                         \
    HRESULT OnDragOver(IVxVCLToolBar* s, std::int32_t, std::int32_t, WordBool) override                         \
    {                                                                                                           \
        return Got(u"OnDragOver", s);                                                                           \
    }                                                                                                           \
    RECORD_PLAIN(IVxVCLToolBar, OnEnter)                                                                        \
    RECORD_PLAIN(IVxVCLToolBar, OnExit)                                                                         \
    RECORD_PLAIN(IVxVCLToolBar, OnStartDock)                                                                    \
    RECORD_PLAIN(IVxVCLToolBar, OnStartDrag)                                                                    \
    RECORD_MOUSE(IVxVCLToolBar)                                                                                 \
    RECORD_XY(IVxVCLToolBar, OnDockDrop)                                                                        \
    RECORD_PLAIN(IVxVCLToolBar, OnResize)                                                                       \
    RECORD_PLAIN(IVxVCLToolBar, OnCustomized)                                                                   \
    RECORD_PLAIN(IVxVCLToolBar, OnCustomizing)                                                                  \
    RECORD_PLAIN(IVxVCLToolBar, OnCustomizeReset)                                                               \
    HRESULT OnAdvancedCustomDraw(IVxVCLToolBar* s, WordBool) override { return Got(u"OnAdvancedCustomDraw", s); } \
    HRESULT OnAdvancedCustomDrawButton(IVxVCLToolBar* s, IVxVCLToolButton*, WordBool) override                 \
    {                                                                                                           \
        return Got(u"OnAdvancedCustomDrawButton", s);                                                           \
    }                                                                                                           \
    HRESULT OnCustomDraw(IVxVCLToolBar* s, WordBool) override { return Got(u"OnCustomDraw", s); }               \
    HRESULT OnCustomDrawButton(IVxVCLToolBar* s, IVxVCLToolButton*, WordBool) override                         \
    {                                                                                                           \
        return Got(u"OnCustomDrawButton", s);                                                                   \
    }                                                                                                           \
    HRESULT OnCustomizeAdded(IVxVCLToolBar* s, IVxVCLToolButton*) override { return Got(u"OnCustomizeAdded", s); } \
    HRESULT OnCustomizeCanInsert(IVxVCLToolBar* s, std::int32_t, WordBool) override                            \
    {                                                                                                           \
        return Got(u"OnCustomizeCanInsert", s);                                                                 \
    }                                                                                                           \
    HRESULT OnCustomizeCanDelete(IVxVCLToolBar* s, std::int32_t, WordBool) override                            \
    {                                                                                                           \
        return Got(u"OnCustomizeCanDelete", s);                                                                 \
    }                                                                                                           \
    HRESULT OnCustomizeDelete(IVxVCLToolBar* s, IVxVCLToolButton*) override { return Got(u"OnCustomizeDelete", s); } \
    HRESULT OnCustomizeNewButton(IVxVCLToolBar* s, std::int32_t, IVxVCLToolButton*) override                   \
    {                                                                                                           \
        return Got(u"OnCustomizeNewButton", s);                                                                 \
    }                                                                                                           \
    HRESULT OnDockOver(IVxVCLToolBar* s, std::int32_t, std::int32_t, WordBool) override                         \
    {                                                                                                           \
        return Got(u"OnDockOver", s);                                                                           \
    }                                                                                                           \
    HRESULT OnGetSiteInfo(IVxVCLToolBar* s, IVxVCLControl*, WordBool) override { return Got(u"OnGetSiteInfo", s); } \
    HRESULT OnUnDock(IVxVCLToolBar* s, IVxVCLControl*, IVxVCLWinControl*, WordBool) override                   \
    {                                                                                                           \
        return Got(u"OnUnDock", s);                                                                             \
    }

// "newbutton:<index>": a new button captioned "new" at the index; answers the
// count, the captions in order and whether Buttons at the new button's place
// gives the same object. "buttons:<index>": the result of Buttons at the index.
inline bool ToolStep(const WideString& step, const ComPtr<IVxVCLBaseObject>& target, WideString* result)
{
    // In "newbutton:2" the colon is at 9, which gives the kind "newbutton" and the index 2.
    const auto colon = step.find(u':');
    // A step without a colon can't be one of the two here, so it goes on to the next step
    // function.
    if (colon == WideString::npos)
        return false;
    const WideString kind = step.substr(0, colon);
    // Comes before the number is parsed: what follows the colon in another function's step need
    // not be a number, and stoi would throw on it.
    if (kind != u"newbutton" && kind != u"buttons")
        return false;
    // stoi throws when there are no digits or the number is out of range, and ignores text after
    // the digits. A negative index such as -1 is passed on to the tool bar unchanged.
    const std::int32_t index = std::stoi(WideToUtf8(step.substr(colon + 1)));
    const ComPtr<IVxVCLToolBar> bar = target.As<IVxVCLToolBar>();
    // An exception, not false: the step has been recognized, and false would let it run on through
    // the chain and end as an unknown step.
    if (!bar)
        throw Exception("no tool bar");
    // The HRESULT itself is the answer, so a refused index is a result that can be compared and
    // not a failed step. It prints signed: S_OK gives "0", E_INVALIDARG (0x80070057) gives
    // "-2147024809".
    if (kind == u"buttons") {
        ComPtr<IVxVCLToolButton> button;
        *result = Num(static_cast<std::int32_t>(bar->Get_Buttons(index, button.ReleaseAndGetAddressOf())));
        return true;
    }
    ComPtr<IVxVCLToolButton> added;
    // The reference kept in added is what the objects read back from the bar are compared with
    // below.
    OleCheck(bar->NewToolButton(index, added.ReleaseAndGetAddressOf()));
    OleCheck(added->Set_Caption(u"new"));
    std::int32_t count = 0;
    // Read after the insertion, so the new button is counted: a bar of two buttons answers 3.
    OleCheck(bar->Get_ButtonCount(&count));
    *result = Num(count);
    // Becomes true once Buttons gives back, at some place, the very object that NewToolButton
    // answered.
    bool same = false;
    for (std::int32_t i = 0; i < count; ++i) {
        // Declared inside the loop, so the reference to one button is released before the next is
        // fetched.
        ComPtr<IVxVCLToolButton> button;
        OleCheck(bar->Get_Buttons(i, button.ReleaseAndGetAddressOf()));
        WideString caption;
        // With buttons "A" and "B" and the new one placed between them, the answer grows to
        // "3|A|new|B" before the last part is added.
        OleCheck(button->Get_Caption(&caption));
        *result += u"|" + caption;
        // Both pointers have the same interface type, and added is still held, so equal addresses
        // mean one object. An earlier match is kept through the later passes.
        same = same || button.Get() == added.Get();
    }
    *result += same ? u"|same" : u"|two";
    // Tells Early that the step is done and the result is filled in.
    return true;
}
