// The test plugin's parts for forms: the recording of their events
// (RECORD_FORM, inside the recording sink) and its steps. Included by
// UITestPlugin.cpp after ToolPluginParts.h, inside its unnamed namespace
// (the interfaces come with pluginuiintf/VxVCLFormLibrary.h).
#pragma once

// E serves as the method name and, through #E, as the recorded text. The empty u"" in front joins
// with the narrow literal that #E makes, so the whole becomes a char16_t string: OnShortCut is
// recorded as u"OnShortCut". P only names the parameter. The flag comes by value, so the recorder
// reports it and cannot hand a changed one back.
#define RECORD_FORM_BOOL(E, P)                                                                                  \
    HRESULT E(IVxVCLForm* s, WordBool P) override { return Got(u"" #E, s, u", " + Num(P)); }
// Expands to overrides that pass the event's name, the sender and a text of the arguments to Got,
// which the enclosing class must have in reach along with Num. The other RECORD_ macros are looked
// up where RECORD_FORM is used, so they must be defined by then. OnDockOver, OnDragOver,
// OnGetSiteInfo and OnUnDock leave their further arguments out of the record. OnKeyPress appends
// the key text as it is: "a" gives ", a". Each line but the last needs its backslash, and a //
// comment inside would swallow the lines after it.
#define RECORD_FORM                                                                                             \
    RECORD_PLAIN(IVxVCLForm, OnActivate)                                                                        \
    HRESULT OnCanResize(IVxVCLForm* s, std::int32_t w, std::int32_t h, WordBool resize) override                \
    {                                                                                                           \
        return Got(u"OnCanResize", s, u", " + Num(w) + u", " + Num(h) + u", " + Num(resize));                   \
    }                                                                                                           \
    RECORD_CLICK(IVxVCLForm)                                                                                    \
    RECORD_PLAIN(IVxVCLForm, OnClose)                                                                           \
    RECORD_FORM_BOOL(OnCloseQuery, CanClose)                                                                    \
    HRESULT OnConstrainedResize(IVxVCLForm* s, std::int32_t minW, std::int32_t minH, std::int32_t maxW,         \
                                std::int32_t maxH) override                                                     \
    {                                                                                                           \
        return Got(u"OnConstrainedResize", s,                                                                   \
                   u", " + Num(minW) + u", " + Num(minH) + u", " + Num(maxW) + u", " + Num(maxH));              \
    }                                                                                                           \
    RECORD_CONTEXT(IVxVCLForm)                                                                                  \
    RECORD_PLAIN(IVxVCLForm, OnCreate)                                                                          \
    RECORD_DBLCLICK(IVxVCLForm)                                                                                 \
    RECORD_PLAIN(IVxVCLForm, OnDestroy)                                                                         \
    RECORD_PLAIN(IVxVCLForm, OnDeactivate)                                                                      \
    RECORD_XY(IVxVCLForm, OnDockDrop)                                                                           \
    HRESULT OnDockOver(IVxVCLForm* s, std::int32_t, std::int32_t, WordBool) override { return Got(u"OnDockOver", s); } \
    RECORD_XY(IVxVCLForm, OnDragDrop)                                                                           \
    HRESULT OnDragOver(IVxVCLForm* s, std::int32_t, std::int32_t, WordBool) override { return Got(u"OnDragOver", s); } \
    RECORD_XY(IVxVCLForm, OnEndDock)                                                                            \
    HRESULT OnGetSiteInfo(IVxVCLForm* s, IVxVCLControl*, WordBool) override { return Got(u"OnGetSiteInfo", s); } \
    RECORD_PLAIN(IVxVCLForm, OnHide)                                                                            \
    HRESULT OnHelp(IVxVCLForm* s, std::int32_t command, std::int32_t data, WordBool callHelp) override          \
    {                                                                                                           \
        return Got(u"OnHelp", s, u", " + Num(command) + u", " + Num(data) + u", " + Num(callHelp));             \
    }                                                                                                           \
    HRESULT OnKeyDown(IVxVCLForm* s, std::int32_t key) override { return Got(u"OnKeyDown", s, u", " + Num(key)); } \
    HRESULT OnKeyPress(IVxVCLForm* s, const WideString& key) override { return Got(u"OnKeyPress", s, u", " + key); } \
    HRESULT OnKeyUp(IVxVCLForm* s, std::int32_t key) override { return Got(u"OnKeyUp", s, u", " + Num(key)); }  \
    RECORD_MOUSE(IVxVCLForm)                                                                                    \
    HRESULT OnMouseWheel(IVxVCLForm* s, std::int32_t delta, WordBool handled) override                          \
    {                                                                                                           \
        return Got(u"OnMouseWheel", s, u", " + Num(delta) + u", " + Num(handled));                              \
    }                                                                                                           \
    RECORD_FORM_BOOL(OnMouseWheelDown, Handled)                                                                 \
    RECORD_FORM_BOOL(OnMouseWheelUp, Handled)                                                                   \
    RECORD_PLAIN(IVxVCLForm, OnPaint)                                                                           \
    RECORD_PLAIN(IVxVCLForm, OnResize)                                                                          \
    RECORD_FORM_BOOL(OnShortCut, Handled)                                                                       \
    RECORD_PLAIN(IVxVCLForm, OnShow)                                                                            \
    RECORD_PLAIN(IVxVCLForm, OnStartDock)                                                                       \
    HRESULT OnUnDock(IVxVCLForm* s, IVxVCLControl*, IVxVCLWinControl*, WordBool) override                      \
    {                                                                                                           \
        return Got(u"OnUnDock", s);                                                                             \
    }

// "icon": Icon read twice: its type, whether the two are one object, the
// size of its stream. "activecontrol": the active control: "none", or its ID, its
// hint and whether a second read gives the same object.
inline bool FormStep(const WideString& step, const ComPtr<IVxVCLBaseObject>& target, WideString* result)
{
    // Names other than these two are turned down before target or result is touched, so false
    // means only that the step does not belong here and the caller can look elsewhere.
    if (step != u"icon" && step != u"activecontrol")
        return false;
    const ComPtr<IVxVCLForm> form = target.As<IVxVCLForm>();
    // The step name is known by now, so a wrong target is an error; returning false would pass it
    // off as an unknown step.
    if (!form)
        throw Exception("no form");
    if (step == u"icon") {
        // Both references are held until the comparison. If the first were released before the
        // second read, a new object could take its address and pass for the same one.
        ComPtr<IVxPicture> a, b;
        // OleCheck turns a failed HRESULT into an exception. As the result is assigned only after
        // the last call of a step, a failure on the way leaves the caller's string unchanged.
        OleCheck(form->Get_Icon(a.ReleaseAndGetAddressOf()));
        OleCheck(form->Get_Icon(b.ReleaseAndGetAddressOf()));
        // Starts from a defined value, so a getter that succeeds without writing does not put a
        // random number into the result.
        TVxPictureType type = VxptUnknown;
        OleCheck(a->Get_PictureType(&type));
        ComPtr<IVxStream> stream;
        // Only the first picture is asked for its type and stream; the second serves the
        // comparison alone.
        OleCheck(a->Get_Stream(stream.ReleaseAndGetAddressOf()));
        // An empty stream reports 0, so a -1 in the result shows that the size was never filled
        // in.
        std::int64_t size = -1;
        // The size is narrowed to 32 bits for Num when the text is built, so it is exact up to
        // 2147483647. A picture of type 1 with 1078 bytes, read as two objects, gives
        // "1|two|1078".
        OleCheck(stream->Get_Size(&size));
        *result = Num(type) + (a.Get() == b.Get() ? u"|same|" : u"|two|") + Num(static_cast<std::int32_t>(size));
        return true;
    }
    // As with the icon, both references stay alive until they are compared. The comparison is
    // between pointers of the same interface type.
    ComPtr<IVxVCLWinControl> a, b;
    OleCheck(form->Get_ActiveControl(a.ReleaseAndGetAddressOf()));
    OleCheck(form->Get_ActiveControl(b.ReleaseAndGetAddressOf()));
    // A successful call may still give null, when no control is active. "none" needs both reads to
    // be empty; "one" means that the second found a control where the first did not. In the
    // opposite case, a set and b null, the code goes on and ends in "|two".
    if (!a) {
        *result = b ? u"one" : u"none";
        return true;
    }
    WideString hint;
    // Read only after the null check, since it calls through a. The hint goes between the bars
    // unescaped: an empty one leaves "||" in the text, and one that contains a bar adds a field,
    // so the last field is best found from the end.
    OleCheck(a->Get_Hint(&hint));
    *result = IdOf(a.Get()) + u"|" + hint + (a.Get() == b.Get() ? u"|same" : u"|two");
    // True says that the step was handled, whichever text it produced; failures leave by exception
    // instead.
    return true;
}
