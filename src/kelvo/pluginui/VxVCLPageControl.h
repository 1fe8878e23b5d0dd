// The wrappers of the program's page controls (TVxPageControl) and their
// pages (TVxTabSheet): their members and their events, each after the
// program's own handling.
#pragma once

#include "Components/VxComponent/VxPageControl.h"
#include "kelvo/pluginui/VxVCLBoxRows.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLToolBar.h"
#include "kelvo/pluginuiintf/VxVCLPageLibrary.h"

#include <QTabBar>

namespace vx::host {

VX_VCL_AUTO(IVxVCLTabSheet)
VX_VCL_AUTO(IVxVCLPageControl)

// The page's tab shows the picture ImageIndex picks from its page control's
// image list (linked with LinkToolObject under kToolImagesKey); none when
// either is missing or the index lies outside the list.
void ApplyPageImage(TVxTabSheet& sheet);
void SetPageImageIndex(TVxTabSheet& sheet, std::int32_t index);
// A page shown on request (Visible put): its page control asks first.
void ShowPage(TVxTabSheet& sheet, bool visible);
void SetPageIndexOf(TVxTabSheet& sheet, std::int32_t index);

// TabIndex: the place of the shown tab among the visible tabs (-1 none); a
// put shows the page of that visible tab, asking first; -1 deselects every
// tab and leaves the page shown.
std::int32_t TabIndexOf(const TVxPageControl& pages);
void SetTabIndex(TVxPageControl& pages, std::int32_t index);
// TabWidth and TabHeight: 16-bit values; 0 or less is the style's size.
void SetTabExtent(TVxPageControl& pages, const char* key, std::int32_t value);
void SetPageControlStyle(TVxPageControl& pages, EVxVCLTabStyle style);
// A page's wrapper (none without page); a page that is no tab sheet of ours
// fails the cast with E_NOINTERFACE.
ComPtr<IVxVCLTabSheet> PageWrapper(QWidget* page);

class TVxVCLTabSheet
    : public IVxVCLTabSheetAuto<TVxVCLTabSheet, TVxVCLWrapper<TVxVCLTabSheet, TVxTabSheet, IVxVCLTabSheet>> {
public:
    explicit TVxVCLTabSheet(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxInputControlRows {
        static constexpr TVxRow<QWidget, std::int32_t> BorderWidth{
            [](QWidget& w) { return static_cast<std::int32_t>(w.contentsMargins().left()); },
            [](QWidget& w, const std::int32_t& v) {
                if (v < 0)
                    throw EOleSysError("A border width is never negative", E_INVALIDARG);
                w.setContentsMargins(v, v, v, v);
            }};
        static constexpr TVxRow<TVxTabSheet, WideString> Caption{
            [](TVxTabSheet& s) { return FromQt(s.Caption()); },
            [](TVxTabSheet& s, const WideString& v) { s.SetCaption(ToQt(v)); }};
        static constexpr TVxStoredByte<EVxVCLDragMode> DragMode{"vcl.DragMode", DragModedmManual};
        static constexpr TVxRow<TVxTabSheet, WordBool> Highlighted{
            [](TVxTabSheet& s) { return ToBOOL(s.Highlighted()); },
            [](TVxTabSheet& s, const WordBool& v) { s.SetHighlighted(v != 0); }};
        static constexpr TVxRow<TVxTabSheet, std::int32_t> ImageIndex{
            [](TVxTabSheet& s) { return StoredInt(s, "vcl.ImageIndex", -1); },
            [](TVxTabSheet& s, const std::int32_t& v) { SetPageImageIndex(s, v); }};
        static constexpr TVxRow<TVxTabSheet, std::int32_t> PageIndex{
            [](TVxTabSheet& s) { return static_cast<std::int32_t>(s.PageIndex()); },
            [](TVxTabSheet& s, const std::int32_t& v) { SetPageIndexOf(s, v); }};
        static constexpr TVxRow<TVxTabSheet, ComPtr<IVxVCLPopupMenu>> PopupMenu{
            [](TVxTabSheet& s) { return PopupMenuWrapper(s.PopupMenu()); }};
        static constexpr TVxRow<TVxTabSheet, WordBool> TabVisible{
            [](TVxTabSheet& s) { return ToBOOL(s.TabVisible()); },
            [](TVxTabSheet& s, const WordBool& v) { s.SetTabVisible(v != 0); }};
        static constexpr TVxRow<TVxTabSheet, WordBool> Visible{
            [](TVxTabSheet& s) { return ToBOOL(!s.isHidden()); },
            [](TVxTabSheet& s, const WordBool& v) { ShowPage(s, v != 0); }};
    };

    void AfterEvent(QEvent* event) override;
};

class TVxVCLPageControl
    : public IVxVCLPageControlAuto<TVxVCLPageControl,
                                   TVxVCLWrapper<TVxVCLPageControl, TVxPageControl, IVxVCLPageControl>> {
public:
    explicit TVxVCLPageControl(QObject* control);
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<TVxPageControl, QPalette::Window, kClBtnFace> {
        static constexpr TVxRow<TVxPageControl, ComPtr<IVxVCLTabSheet>> ActivePage{
            [](TVxPageControl& p) { return PageWrapper(p.currentWidget()); }};
        static constexpr TVxStoredByte<EVxVCLAlign> Align{"vcl.Align", AlignalNone};
        static constexpr TVxStored<WordBool> DockSite{"vcl.DockSite", VARIANT_FALSE};
        // Tabs lit under the cursor: the tab bar gets hover events for the style.
        static constexpr TVxRow<TVxPageControl, WordBool> HotTrack{
            [](TVxPageControl& p) { return ToBOOL(p.tabBar()->testAttribute(Qt::WA_Hover)); },
            [](TVxPageControl& p, const WordBool& v) { p.tabBar()->setAttribute(Qt::WA_Hover, v != 0); }};
        static constexpr TVxRow<TVxPageControl, ComPtr<IVxVCLImageList>> Images{[](TVxPageControl& p) {
            return WrapperOf<IVxVCLImageList>(LinkedToolObject(p, kToolImagesKey));
        }};
        static constexpr TVxStored<WordBool> MultiLine{"vcl.MultiLine", VARIANT_FALSE};
        static constexpr TVxRow<TVxPageControl, WordBool> OwnerDraw{
            [](TVxPageControl& p) { return ToBOOL(p.OwnerDraw()); },
            [](TVxPageControl& p, const WordBool& v) { p.SetOwnerDraw(v != 0); }};
        static constexpr TVxStored<WordBool> RaggedRight{"vcl.RaggedRight", VARIANT_FALSE};
        static constexpr TVxStored<WordBool> ScrollOpposite{"vcl.ScrollOpposite", VARIANT_FALSE};
        static constexpr TVxRow<TVxPageControl, EVxVCLTabStyle> Style{
            [](TVxPageControl& p) { return static_cast<EVxVCLTabStyle>(StoredInt(p, "vcl.Style", TabStyletsTabs)); },
            [](TVxPageControl& p, const EVxVCLTabStyle& v) { SetPageControlStyle(p, LowByte(v)); }};
        static constexpr TVxRow<TVxPageControl, std::int32_t> TabHeight{
            [](TVxPageControl& p) { return StoredInt(p, "vcl.TabHeight", 0); },
            [](TVxPageControl& p, const std::int32_t& v) { SetTabExtent(p, "vcl.TabHeight", v); }};
        static constexpr TVxRow<TVxPageControl, std::int32_t> TabIndex{
            [](TVxPageControl& p) { return TabIndexOf(p); },
            [](TVxPageControl& p, const std::int32_t& v) { SetTabIndex(p, v); }};
        static constexpr TVxRow<TVxPageControl, EVxVCLTabPosition> TabPosition{
            [](TVxPageControl& p) { return static_cast<EVxVCLTabPosition>(p.tabPosition()); },
            [](TVxPageControl& p, const EVxVCLTabPosition& v) {
                p.setTabPosition(static_cast<QTabWidget::TabPosition>(LowByte(v)));
            }};
        static constexpr TVxRow<TVxPageControl, std::int32_t> TabWidth{
            [](TVxPageControl& p) { return StoredInt(p, "vcl.TabWidth", 0); },
            [](TVxPageControl& p, const std::int32_t& v) { SetTabExtent(p, "vcl.TabWidth", v); }};
        static constexpr TVxRow<TVxPageControl, std::int32_t> TabSheetCount{
            [](TVxPageControl& p) { return static_cast<std::int32_t>(p.count()); }};
    };

    HRESULT Get_TabSheets(std::int32_t valIndex, IVxVCLTabSheet** result) override;
    HRESULT NewTabSheet(std::int32_t valIndex, IVxVCLTabSheet** result) override;
    void AfterEventOf(QObject* receiver, QEvent* event) override;
};

} // namespace vx::host
