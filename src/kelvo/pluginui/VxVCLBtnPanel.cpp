// Main thread only.
#include "kelvo/pluginui/VxVCLBtnPanel.h"

#include "kelvo/pluginui/VxVCLComFactory.h"

#include <string>

namespace vx::host {

namespace {

// A handler of the panel put in by a wrapper: it knows its wrapper, so that
// the wrapper gives the saved handler back only while its own is in place.
template <class F>
struct THook;
// A named type rather than a bare lambda, because std::function::target can recover a stored
// callable only by its exact type. The owner serves as an identity to compare and is not
// dereferenced.
template <class... A>
struct THook<void(A...)> {
    const void* owner;
    std::function<void(A...)> body;
    void operator()(A... args) const { body(args...); }
};

// Moves the present handler into the wrapper and puts the hook in its place. The saved handler is
// not called from here: each body has to call it itself, and has to test it first because the slot
// may have been empty.
template <class... A>
void TakeOver(std::function<void(A...)>& slot, std::function<void(A...)>& saved, const void* owner,
              std::function<void(A...)> body)
{
    // Has to come first, as assigning the slot would destroy the handler it holds.
    saved = std::move(slot);
    slot = THook<void(A...)>{owner, std::move(body)};
}

template <class... A>
void GiveBack(std::function<void(A...)>& slot, std::function<void(A...)>& saved, const void* owner)
{
    // Null when the slot is empty or holds another kind of callable, so a handler the program
    // assigned in the meantime is left alone.
    const auto* hook = slot.template target<THook<void(A...)>>();
    if (hook && hook->owner == owner)
        slot = std::move(saved);
}

[[noreturn]] void IndexError(std::int32_t index)
{
    throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// --- button panel -------------------------------------------------------------

TVxVCLBtnPanel::TVxVCLBtnPanel(QObject* control) : IVxVCLBtnPanelAuto(control)
{
    TVxBtnPanel& panel = GetControl();
    // The body captures this without holding a reference, which is why the destructor has to take
    // it out of a living panel. The program's handler runs before the sinks, and the sinks receive
    // the wrapper as sender instead of the Qt object.
    TakeOver(panel.OnHide, FOnHide, this, {[this](TVxBtnPanel* p) {
                 if (FOnHide)
                     FOnHide(p);
                 Fire(&IVxVCLEventBtnPanel::OnHide, Sender());
             }});
    TakeOver(panel.OnShow, FOnShow, this, {[this](TVxBtnPanel* p) {
                 if (FOnShow)
                     FOnShow(p);
                 Fire(&IVxVCLEventBtnPanel::OnShow, Sender());
             }});
    TakeOver(panel.OnTitleClick, FOnTitleClick, this, {[this](QObject* sender) {
                 if (FOnTitleClick)
                     FOnTitleClick(sender);
                 Fire(&IVxVCLEventBtnPanel::OnTitleClick, Sender());
             }});
    TakeOver(panel.OnResize, FOnResize, this, {[this](TVxBtnPanel* p) {
                 if (FOnResize)
                     FOnResize(p);
                 Fire(&IVxVCLEventBtnPanel::OnResize, Sender());
             }});
}

TVxVCLBtnPanel::~TVxVCLBtnPanel()
{
    // Cast anew: a panel in its destructor is no panel any more.
    if (auto* panel = qobject_cast<TVxBtnPanel*>(Control())) {
        // Each slot is tested separately, so one that was reassigned does not stop the others from
        // being given back.
        GiveBack(panel->OnHide, FOnHide, this);
        GiveBack(panel->OnShow, FOnShow, this);
        GiveBack(panel->OnTitleClick, FOnTitleClick, this);
        GiveBack(panel->OnResize, FOnResize, this);
    }
}

HRESULT TVxVCLBtnPanel::Get_FramePanel(IVxVCLWindow** result)
{
    if (!result)
        return E_POINTER;
    *result = static_cast<IVxVCLWindow*>(this);
    (*result)->AddRef();
    return S_OK;
}

HRESULT TVxVCLBtnPanel::Get_Hwnd(std::int32_t* result)
{
    if (!result)
        return E_POINTER;
    *result = 0;
    return With([&](TVxBtnPanel& panel) {
        // Without a content panel the result stays 0 and the call succeeds.
        if (QWidget* frame = panel.FramePanel())
            *result = NativeWindowId(*frame);
    });
}

// --- button panel set ---------------------------------------------------------

TVxVCLButtonPages::TVxVCLButtonPages(QObject* control) : IVxVCLButtonPagesAuto(control)
{
    TVxButtonPages& pages = GetControl();
    TakeOver(pages.OnChange, FOnChange, this, {[this](TVxButtonPages* p) {
                 if (FOnChange)
                     FOnChange(p);
                 Fire(&IVxVCLEventButtonPages::OnChange, Sender());
             }});
    // Needs its own method instead of a plain Fire, because each sink's answer has to be read back
    // and passed on to the next.
    TakeOver(pages.OnChanging, FOnChanging, this,
             {[this](TVxButtonPages* p, bool& allow) { Changing(p, allow); }});
}

TVxVCLButtonPages::~TVxVCLButtonPages()
{
    if (auto* pages = qobject_cast<TVxButtonPages*>(Control())) {
        GiveBack(pages->OnChange, FOnChange, this);
        GiveBack(pages->OnChanging, FOnChanging, this);
    }
}

// The program's handler first; then each sink sees the decision so far and
// may change it. A failing sink ends the walk and refuses the change.
void TVxVCLButtonPages::Changing(TVxButtonPages* pages, bool& allow)
{
    if (FOnChanging)
        FOnChanging(pages, allow);
    const bool walked = FireEach<IVxVCLEventButtonPages>([&](IVxVCLEventButtonPages& sink) {
        // Starts from the decision so far. If the program refuses, the first sink sees
        // VARIANT_FALSE; if it answers VARIANT_TRUE, allow becomes true and the next sink starts
        // from that.
        WordBool decision = ToBOOL(allow);
        const HRESULT hr = sink.OnChanging(Sender(), &decision);
        // Whatever a failing sink wrote into decision is ignored.
        if (Succeeded(hr))
            allow = decision != VARIANT_FALSE;
        return hr;
    });
    // Overrides even an approval given by the sinks before the failing one.
    if (!walked)
        allow = false;
}

HRESULT TVxVCLButtonPages::NewPanel(std::int32_t valIndex, IVxVCLBtnPanel** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](TVxButtonPages& pages) {
        // The count itself is a valid index and appends: with 3 panels, 0 to 3 are accepted, while
        // -1 and 4 raise.
        if (valIndex < 0 || valIndex > pages.GetPanelCount())
            IndexError(valIndex);
        auto* panel = new TVxBtnPanel(&pages);
        // The content panel is attached before the panel joins the set, so the set never receives
        // one without it.
        panel->SetFramePanel(new TVxFramePanel(panel));
        pages.InsertPanel(valIndex, panel);
        *result = WrapperOf<IVxVCLBtnPanel>(panel).Detach();
    });
}

HRESULT TVxVCLButtonPages::RemovePanel(std::int32_t valIndex)
{
    return With([&](TVxButtonPages& pages) {
        TVxBtnPanel* panel = pages.GetPanel(valIndex);
        // Here the index must name an existing panel, so unlike in NewPanel the count is refused:
        // with 3 panels, 3 raises.
        if (!panel)
            IndexError(valIndex);
        // A sink of the panel's own event may be the caller: the panel
        // leaves the set now and is freed once the event is over.
        panel->SetPageControl(nullptr);
        // deleteLater waits for the event loop, so without this the detached panel could stay
        // visible until then.
        panel->hide();
        panel->deleteLater();
    });
}

HRESULT TVxVCLButtonPages::Get_Panels(std::int32_t valIndex, IVxVCLBtnPanel** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    return With([&](TVxButtonPages& pages) {
        TVxBtnPanel* panel = pages.GetPanel(valIndex);
        // An index without a panel raises instead of answering null, and the result keeps the null
        // set above.
        if (!panel)
            IndexError(valIndex);
        *result = WrapperOf<IVxVCLBtnPanel>(panel).Detach();
    });
}

} // namespace vx::host
