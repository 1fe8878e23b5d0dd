// The wrappers of the program's titled button panels (TVxBtnPanel) and of
// their sets (TVxButtonPages): a plugin adds a panel to a set, embeds a
// window of its own in the panel's content panel and hears the panel's
// events, each after the program's own handler. In a set's OnChanging the
// sinks decide after the program, the last answer standing.
#pragma once

#include "Components/VxComponent/VxButtonPages.h"
#include "kelvo/pluginui/VxVCLControls.h"
#include "kelvo/pluginuiintf/VxVCLPanelLibrary.h"

#include <functional>

namespace vx::host {

VX_VCL_AUTO(IVxVCLBtnPanel)
VX_VCL_AUTO(IVxVCLButtonPages)

class TVxVCLBtnPanel
    : public IVxVCLBtnPanelAuto<TVxVCLBtnPanel, TVxVCLWrapper<TVxVCLBtnPanel, TVxBtnPanel, IVxVCLBtnPanel>> {
public:
    // Takes the panel's OnHide, OnShow, OnTitleClick and OnResize over; they
    // are given back when the wrapper goes while the panel lives.
    explicit TVxVCLBtnPanel(QObject* control);
    ~TVxVCLBtnPanel() override;
    static constexpr bool Windowed = true;

    struct Rows : TVxControlRows {
        static constexpr TVxRow<TVxBtnPanel, WideString> Hint{
            [](TVxBtnPanel& p) { return FromQt(p.Hint()); },
            [](TVxBtnPanel& p, const WideString& v) { p.SetHint(ToQt(v)); }};
        static constexpr TVxRow<TVxBtnPanel, WideString> Title{
            [](TVxBtnPanel& p) { return FromQt(p.Title()); },
            [](TVxBtnPanel& p, const WideString& v) { p.SetTitle(ToQt(v)); }};
    };

    // The wrapper itself as IVxVCLWindow; needs no panel.
    HRESULT Get_FramePanel(IVxVCLWindow** result) override;
    // The content panel's native window, 0 without one; fails once the panel is gone.
    HRESULT Get_Hwnd(std::int32_t* result) override;

private:
    std::function<void(TVxBtnPanel*)> FOnHide;
    std::function<void(TVxBtnPanel*)> FOnShow;
    std::function<void(QObject*)> FOnTitleClick;
    std::function<void(TVxBtnPanel*)> FOnResize;
};

class TVxVCLButtonPages
    : public IVxVCLButtonPagesAuto<TVxVCLButtonPages,
                                   TVxVCLWrapper<TVxVCLButtonPages, TVxButtonPages, IVxVCLButtonPages>> {
public:
    // Takes the set's OnChange and OnChanging over; given back as above.
    explicit TVxVCLButtonPages(QObject* control);
    ~TVxVCLButtonPages() override;
    static constexpr bool Windowed = true;

    struct Rows : TVxControlRows {
        static constexpr TVxRow<TVxButtonPages, std::int32_t> PanelCount{
            [](TVxButtonPages& p) { return static_cast<std::int32_t>(p.GetPanelCount()); }};
    };

    // A new panel with an empty content panel, inserted at valIndex (0 to
    // the count) and opened.
    HRESULT NewPanel(std::int32_t valIndex, IVxVCLBtnPanel** result) override;
    // Takes the panel out at once and frees it once the running event is over.
    HRESULT RemovePanel(std::int32_t valIndex) override;
    HRESULT Get_Panels(std::int32_t valIndex, IVxVCLBtnPanel** result) override;

private:
    void Changing(TVxButtonPages* pages, bool& allow);

    std::function<void(TVxButtonPages*)> FOnChange;
    std::function<void(TVxButtonPages*, bool&)> FOnChanging;
};

} // namespace vx::host
