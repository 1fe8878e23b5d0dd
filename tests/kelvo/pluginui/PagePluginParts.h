// The test plugin's parts for page controls and their pages: the recording
// of their events (RECORD_PAGES, inside the recording sink) and its steps.
// Included by UITestPlugin.cpp after ToolPluginParts.h, inside its unnamed
// namespace (the interfaces come with pluginuiintf/VxVCLPageLibrary.h).
#pragma once

// Each override passes its event's name and sender to Got, which makes the line the tests compare.
// OnChanging adds the program's answer, e.g. ", -1" when the change is allowed, and OnDrawTab adds
// the tab's index and whether it is active. The drag-over, dock-over, site and undock events
// record the sender only. The answer arrives by value, so recording cannot alter it. Both
// interfaces share event names, and the sender's type keeps the overloads apart. Lines are joined
// by backslashes, so a // comment inside would swallow the rest.
#define RECORD_PAGES                                                                                            \
    RECORD_CONTEXT(IVxVCLTabSheet)                                                                              \
    RECORD_MOUSE(IVxVCLTabSheet)                                                                                \
    RECORD_XY(IVxVCLTabSheet, OnDragDrop)                                                                       \
    RECORD_XY(IVxVCLTabSheet, OnEndDrag)                                                                        \
    HRESULT OnDragOver(IVxVCLTabSheet* s, std::int32_t, std::int32_t, WordBool) override                        \
    {                                                                                                           \
        return Got(u"OnDragOver", s);                                                                           \
    }                                                                                                           \
    RECORD_PLAIN(IVxVCLTabSheet, OnEnter)                                                                       \
    RECORD_PLAIN(IVxVCLTabSheet, OnExit)                                                                        \
    RECORD_PLAIN(IVxVCLTabSheet, OnHide)                                                                        \
    RECORD_PLAIN(IVxVCLTabSheet, OnResize)                                                                      \
    RECORD_PLAIN(IVxVCLTabSheet, OnShow)                                                                        \
    RECORD_PLAIN(IVxVCLTabSheet, OnStartDrag)                                                                   \
    RECORD_PLAIN(IVxVCLPageControl, OnChange)                                                                   \
    HRESULT OnChanging(IVxVCLPageControl* s, WordBool allow) override                                           \
    {                                                                                                           \
        return Got(u"OnChanging", s, u", " + Num(allow));                                                       \
    }                                                                                                           \
    RECORD_CONTEXT(IVxVCLPageControl)                                                                           \
    RECORD_MOUSE(IVxVCLPageControl)                                                                             \
    RECORD_XY(IVxVCLPageControl, OnDockDrop)                                                                    \
    RECORD_XY(IVxVCLPageControl, OnDragDrop)                                                                    \
    RECORD_XY(IVxVCLPageControl, OnEndDock)                                                                     \
    RECORD_XY(IVxVCLPageControl, OnEndDrag)                                                                     \
    HRESULT OnDockOver(IVxVCLPageControl* s, std::int32_t, std::int32_t, WordBool) override                     \
    {                                                                                                           \
        return Got(u"OnDockOver", s);                                                                           \
    }                                                                                                           \
    HRESULT OnDragOver(IVxVCLPageControl* s, std::int32_t, std::int32_t, WordBool) override                     \
    {                                                                                                           \
        return Got(u"OnDragOver", s);                                                                           \
    }                                                                                                           \
    HRESULT OnDrawTab(IVxVCLPageControl* s, std::int32_t index, WordBool active) override                       \
    {                                                                                                           \
        return Got(u"OnDrawTab", s, u", " + Num(index) + u", " + Num(active));                                  \
    }                                                                                                           \
    RECORD_PLAIN(IVxVCLPageControl, OnEnter)                                                                    \
    RECORD_PLAIN(IVxVCLPageControl, OnExit)                                                                     \
    HRESULT OnGetSiteInfo(IVxVCLPageControl* s, IVxVCLControl*, WordBool) override                              \
    {                                                                                                           \
        return Got(u"OnGetSiteInfo", s);                                                                        \
    }                                                                                                           \
    RECORD_PLAIN(IVxVCLPageControl, OnResize)                                                                   \
    RECORD_PLAIN(IVxVCLPageControl, OnStartDock)                                                                \
    RECORD_PLAIN(IVxVCLPageControl, OnStartDrag)                                                                \
    HRESULT OnUnDock(IVxVCLPageControl* s, IVxVCLControl*, IVxVCLWinControl*, WordBool) override                \
    {                                                                                                           \
        return Got(u"OnUnDock", s);                                                                             \
    }

// Throws rather than returning null, so the steps can use the result without checking it.
inline ComPtr<IVxVCLPageControl> ExpectPages(const ComPtr<IVxVCLBaseObject>& target)
{
    // Null when the target answers no such interface, for example when a step meant for a page
    // control is sent to the id of a page.
    const ComPtr<IVxVCLPageControl> pages = target.As<IVxVCLPageControl>();
    if (!pages)
        throw Exception("no page control");
    return pages;
}

// The captions of the pages in order, "|" before each.
inline WideString PageCaptions(IVxVCLPageControl* pages)
{
    // Counts every page, including those whose tab is hidden, so hidden pages appear in the
    // captions too.
    std::int32_t count = 0;
    OleCheck(pages->Get_TabSheetCount(&count));
    WideString captions;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxVCLTabSheet> sheet;
        // A page that is not a tab sheet makes this call fail, so the function suits only controls
        // whose pages are all tab sheets.
        OleCheck(pages->Get_TabSheets(i, sheet.ReleaseAndGetAddressOf()));
        WideString caption;
        OleCheck(sheet->Get_Caption(&caption));
        // With "|" in front of each caption the text can follow a count directly: "3" and pages A,
        // B, C give "3|A|B|C". Without pages the result is empty.
        captions += u"|" + caption;
    }
    return captions;
}

// "newsheet:<index>": a new page at the index, captioned "new" after its
// caption was read empty; answers the count, the captions in order, the new
// page's PageIndex and TabVisible and whether TabSheets at its place gives the
// same object — or "failed <code>" and the count when the page control refused.
// "sheets:<index>": the result of TabSheets at the index. "active": the caption
// of the active page, or "none".
inline bool PageStep(const WideString& step, const ComPtr<IVxVCLBaseObject>& target, WideString* result)
{
    // Handled before the split below, because this step has no colon and would otherwise be turned
    // down as unknown.
    if (step == u"active") {
        ComPtr<IVxVCLTabSheet> active;
        OleCheck(ExpectPages(target)->Get_ActivePage(active.ReleaseAndGetAddressOf()));
        WideString caption = u"none";
        // A control without pages succeeds with a null page, and the answer then stays "none".
        if (active)
            OleCheck(active->Get_Caption(&caption));
        *result = caption;
        return true;
    }
    // Returning false says that the step is none of these and leaves result untouched; true means
    // it was handled, even if the control refused.
    const auto colon = step.find(u':');
    if (colon == WideString::npos)
        return false;
    const WideString kind = step.substr(0, colon);
    // Decided before the number is parsed and the target queried, so a step of another kind that
    // happens to contain a colon neither throws nor needs a page control.
    if (kind != u"newsheet" && kind != u"sheets")
        return false;
    // The sign is kept, so "newsheet:-1" passes -1 on for the control to judge. Text that is no
    // number makes stoi throw.
    const std::int32_t index = std::stoi(WideToUtf8(step.substr(colon + 1)));
    const ComPtr<IVxVCLPageControl> pages = ExpectPages(target);
    std::int32_t count = 0;
    if (kind == u"sheets") {
        // Only receives the page; the step reports the result code alone, so success reads "0" and
        // an index out of range reads as a negative number.
        ComPtr<IVxVCLTabSheet> sheet;
        *result = Num(static_cast<std::int32_t>(pages->Get_TabSheets(index, sheet.ReleaseAndGetAddressOf())));
        return true;
    }
    ComPtr<IVxVCLTabSheet> added;
    // Not wrapped in OleCheck, because a refusal is an answer the tests want to see and not an
    // error of the step.
    const HRESULT hr = pages->NewTabSheet(index, added.ReleaseAndGetAddressOf());
    if (Failed(hr)) {
        // The count shows whether a refused call left a page behind, and "|leaked" is added if it
        // handed out an object anyway. A clean refusal on three pages reads "failed
        // -2147418113|3".
        OleCheck(pages->Get_TabSheetCount(&count));
        *result = u"failed " + Num(static_cast<std::int32_t>(hr)) + u"|" + Num(count) + (added ? u"|leaked" : u"");
        return true;
    }
    WideString caption;
    // Has to be read before "new" is set below, or the check for an empty caption would say
    // nothing about how the page was made.
    OleCheck(added->Get_Caption(&caption));
    if (!caption.empty())
        throw Exception("a new page has a caption");
    OleCheck(added->Set_Caption(u"new"));
    OleCheck(pages->Get_TabSheetCount(&count));
    // Starts at -2 because -1 is a real answer, the index of a page that is in no control. A
    // getter that wrote nothing can thus be told apart.
    std::int32_t place = -2;
    OleCheck(added->Get_PageIndex(&place));
    WordBool tabVisible = 0;
    OleCheck(added->Get_TabVisible(&tabVisible));
    ComPtr<IVxVCLTabSheet> again;
    // Asks at the place the page itself reports, not at the index the step was given, so PageIndex
    // and TabSheets are checked against each other. Comparing the pointers then shows whether the
    // page has one wrapper, "same", or got a second, "two". For index 1 on A, B, C the whole
    // answer is "4|A|new|B|C|1|-1|same".
    OleCheck(pages->Get_TabSheets(place, again.ReleaseAndGetAddressOf()));
    *result = Num(count) + PageCaptions(pages.Get()) + u"|" + Num(place) + u"|" + Num(tabVisible) +
              (again.Get() == added.Get() ? u"|same" : u"|two");
    return true;
}
