// The test plugin's parts for button panels and their sets: the recording of
// their events (RECORD_PANELS, inside the recording sink) and its steps.
// Included by UITestPlugin.cpp after its helpers, inside its unnamed
// namespace (the interfaces come with pluginuiintf/VxVCLPanelLibrary.h).
#pragma once

// OnChanging records the decision it was handed, then answers the sink's own
// decision when it has one ("decide:<value>" sinks).
#define RECORD_PANELS                                                                                           \
    RECORD_PLAIN(IVxVCLBtnPanel, OnShow)                                                                        \
    RECORD_PLAIN(IVxVCLBtnPanel, OnHide)                                                                        \
    RECORD_PLAIN(IVxVCLBtnPanel, OnTitleClick)                                                                  \
    RECORD_PLAIN(IVxVCLBtnPanel, OnResize)                                                                      \
    RECORD_PLAIN(IVxVCLButtonPages, OnChange)                                                                   \
    HRESULT OnChanging(IVxVCLButtonPages* s, WordBool* allow) override                                          \
    {                                                                                                           \
        const WideString seen = u", " + Num(*allow);                                                            \
        if (FDecision)                                                                                          \
            *allow = *FDecision;                                                                                \
        return Got(u"OnChanging", s, seen);                                                                     \
    }

// "newpanel:<index>": a new panel titled "new" at the index; answers the
// result code, then the count, the titles in order and whether Panels at the
// index gives the same object. "panels:<index>": the result code of Panels at
// the index. "removepanel:<index>": the result code of RemovePanel, then the
// count. "framehwnd": the Hwnd of the panel's FramePanel, and whether
// FramePanel is the panel's own wrapper.
inline bool PanelStep(const WideString& step, const ComPtr<IVxVCLBaseObject>& target, WideString* result)
{
    const auto Code = [](HRESULT hr) { return Utf8ToWide(std::to_string(static_cast<std::uint32_t>(hr))); };
    if (step == u"framehwnd") {
        const ComPtr<IVxVCLBtnPanel> panel = target.As<IVxVCLBtnPanel>();
        if (!panel)
            throw Exception("no button panel");
        ComPtr<IVxVCLWindow> frame;
        const HRESULT got = panel->Get_FramePanel(frame.ReleaseAndGetAddressOf());
        *result = Code(got);
        if (Failed(got))
            return true;
        std::int32_t hwnd = 0;
        const HRESULT hr = frame->Get_Hwnd(&hwnd);
        *result += u"|" + Code(hr) + u"|" + Num(hwnd);
        *result += QueryAs<IVxVCLBtnPanel>(frame.Get()).Get() == panel.Get() ? u"|self" : u"|other";
        return true;
    }
    const auto colon = step.find(u':');
    if (colon == WideString::npos)
        return false;
    const WideString kind = step.substr(0, colon);
    if (kind != u"newpanel" && kind != u"panels" && kind != u"removepanel")
        return false;
    const std::int32_t index = std::stoi(WideToUtf8(step.substr(colon + 1)));
    const ComPtr<IVxVCLButtonPages> pages = target.As<IVxVCLButtonPages>();
    if (!pages)
        throw Exception("no button panel set");
    const auto Titles = [&] {
        std::int32_t count = 0;
        OleCheck(pages->Get_PanelCount(&count));
        WideString text = Num(count);
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IVxVCLBtnPanel> panel;
            OleCheck(pages->Get_Panels(i, panel.ReleaseAndGetAddressOf()));
            WideString title;
            OleCheck(panel->Get_Title(&title));
            text += u"|" + title;
        }
        return text;
    };
    if (kind == u"panels") {
        ComPtr<IVxVCLBtnPanel> panel;
        *result = Code(pages->Get_Panels(index, panel.ReleaseAndGetAddressOf()));
        return true;
    }
    if (kind == u"removepanel") {
        *result = Code(pages->RemovePanel(index)) + u"|" + Titles();
        return true;
    }
    ComPtr<IVxVCLBtnPanel> added;
    const HRESULT hr = pages->NewPanel(index, added.ReleaseAndGetAddressOf());
    *result = Code(hr);
    if (Failed(hr))
        return true;
    OleCheck(added->Set_Title(u"new"));
    *result += u"|" + Titles();
    ComPtr<IVxVCLBtnPanel> again;
    OleCheck(pages->Get_Panels(index, again.ReleaseAndGetAddressOf()));
    *result += again.Get() == added.Get() ? u"|same" : u"|two";
    return true;
}

// After recording, a "remove:<set id>|<index>" sink removes that panel of the set.
inline void RemoveFromSet(IVxUIService& ui, const WideString& where)
{
    const auto bar = where.find(u'|');
    ComPtr<IVxVCLBaseObject> found;
    OleCheck(ui.QueryUIObject(where.substr(0, bar), found.ReleaseAndGetAddressOf()));
    const ComPtr<IVxVCLButtonPages> pages = found.As<IVxVCLButtonPages>();
    if (!pages)
        throw Exception("no button panel set");
    OleCheck(pages->RemovePanel(std::stoi(WideToUtf8(where.substr(bar + 1)))));
}
