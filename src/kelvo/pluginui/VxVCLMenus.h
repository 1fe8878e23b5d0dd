// The wrappers of image lists, menu items (actions), menu bars and menus.
// A menu item's sub-items are its menu's actions; a menu bar's root item is
// a hidden action of the bar whose sub-items are the bar's actions; a
// menu's root item is its menu action.
#pragma once

#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLControls.h"
#include "kelvo/skin/PngImageList.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace vx::host {

// The image of a plugin's picture, decoded as its kind says (BMP, JPEG, GIF,
// PNG, ICO); raises E_POINTER without picture, E_INVALIDARG for a picture of
// no known kind or bytes that are no picture of its kind.
QImage PictureImage(IVxPicture* picture);

// The image list a menu shows (its Images) or a menu item's sub-menu shows
// (its SubMenuImages); none removes it.
void SetMenuImages(QObject& menuOrItem, TVxPngImageList* images);
ComPtr<IVxVCLImageList> MenuImagesOf(QObject& menuOrItem);

// The hidden root item of a menu bar, made on first use.
QAction& RootItemOf(QMenuBar& bar);
// The sub-items of an item, in order.
QList<QAction*> SubItemsOf(QAction& item);

// An image side of at least one pixel; anything else is refused.
std::int32_t CheckImageSide(std::int32_t side);
// "-" makes the item a separator.
void SetItemCaption(QAction& item, const WideString& caption);
// The default item of the menus that show it (drawn bold).
void SetItemDefault(QAction& item, bool isDefault);
// The 16-bit shortcut code (virtual key, 0x2000 Shift, 0x4000 Ctrl, 0x8000
// Alt), zero-extended; a put is cut to 16 bits, and a key the table does
// not know is refused.
std::int32_t ItemShortCut(QAction& item);
void SetItemShortCut(QAction& item, std::int32_t shortcut);

VX_VCL_AUTO(IVxVCLImageList)
VX_VCL_AUTO(IVxVCLMenuItem)
VX_VCL_AUTO(IVxVCLMenu)
VX_VCL_AUTO(IVxVCLPopupMenu)

class TVxVCLImageList
    : public IVxVCLImageListAuto<TVxVCLImageList, TVxVCLWrapper<TVxVCLImageList, TVxPngImageList, IVxVCLImageList>> {
public:
    explicit TVxVCLImageList(QObject* control);
    static constexpr bool Windowed = false;

    struct Rows : TVxNameTagRows {
        static constexpr TVxStored<std::int32_t> BlendColor{"vcl.BlendColor", 0x1FFFFFFF};
        static constexpr TVxStored<std::int32_t> BkColor{"vcl.BkColor", 0x1FFFFFFF};
        static constexpr TVxStored<std::int32_t> AllocBy{"vcl.AllocBy", 4};
        static constexpr TVxStored<EVxVCLDrawingStyle> DrawingStyle{"vcl.DrawingStyle", DrawingStyledsNormal};
        static constexpr TVxRow<TVxPngImageList, std::int32_t> Height{
            [](TVxPngImageList& l) { return static_cast<std::int32_t>(l.Height()); },
            [](TVxPngImageList& l, const std::int32_t& v) { l.SetSize(l.Width(), CheckImageSide(v)); }};
        static constexpr TVxStored<EVxVCLImageType> ImageType{"vcl.ImageType", ImageTypeitImage};
        static constexpr TVxStored<WordBool> Masked{"vcl.Masked", VARIANT_TRUE};
        static constexpr TVxStored<WordBool> ShareImages{"vcl.ShareImages", VARIANT_FALSE};
        static constexpr TVxRow<TVxPngImageList, std::int32_t> Width{
            [](TVxPngImageList& l) { return static_cast<std::int32_t>(l.Width()); },
            [](TVxPngImageList& l, const std::int32_t& v) { l.SetSize(CheckImageSide(v), l.Height()); }};
        static constexpr TVxRow<TVxPngImageList, std::int32_t> Count{
            [](TVxPngImageList& l) { return static_cast<std::int32_t>(l.Count()); }};
    };

    // Adds a picture of any kind the framework decodes: past the end it
    // appends, at 0..Count-1 it inserts; a negative index or a picture of
    // unknown kind or bad bytes fails and adds nothing.
    HRESULT InsertImage(std::int32_t valIndex, IVxPicture* ppValImage) override;
    // A new bitmap picture of image valIndex; outside 0..Count-1 it fails.
    HRESULT Get_Images(std::int32_t valIndex, IVxPicture** result) override;
};

class TVxVCLMenuItem
    : public IVxVCLMenuItemAuto<TVxVCLMenuItem, TVxVCLWrapper<TVxVCLMenuItem, QAction, IVxVCLMenuItem>> {
public:
    explicit TVxVCLMenuItem(QObject* control);
    static constexpr bool Windowed = false;

    struct Rows : TVxNameTagRows {
        static constexpr TVxStored<WordBool> AutoCheck{"vcl.AutoCheck", VARIANT_FALSE};
        static constexpr TVxStored<EVxVCLMenuItemAutoFlag> AutoHotkeys{"vcl.AutoHotkeys", MenuItemAutoFlagmaParent};
        static constexpr TVxStored<EVxVCLMenuItemAutoFlag> AutoLineReduction{"vcl.AutoLineReduction",
                                                                             MenuItemAutoFlagmaParent};
        static constexpr TVxStored<EVxVCLMenuBreak> Break{"vcl.Break", MenuBreakmbNone};
        static constexpr TVxRow<QAction, WideString> Caption{
            [](QAction& a) { return a.isSeparator() ? WideString(u"-") : FromQt(a.text()); },
            [](QAction& a, const WideString& v) { SetItemCaption(a, v); }};
        static constexpr TVxRow<QAction, WordBool> Checked{
            [](QAction& a) { return ToBOOL(a.isChecked()); },
            [](QAction& a, const WordBool& v) {
                if (v)
                    a.setCheckable(true);
                a.setChecked(v != 0);
            }};
        static constexpr TVxRow<QAction, ComPtr<IVxVCLImageList>> SubMenuImages{
            [](QAction& a) { return MenuImagesOf(a); }};
        static constexpr TVxRow<QAction, WordBool> Default{
            [](QAction& a) { return static_cast<WordBool>(StoredInt(a, "vcl.Default", VARIANT_FALSE)); },
            [](QAction& a, const WordBool& v) { SetItemDefault(a, v != 0); }};
        static constexpr TVxRow<QAction, WordBool> Enabled{
            [](QAction& a) { return ToBOOL(a.isEnabled()); }, [](QAction& a, const WordBool& v) { a.setEnabled(v != 0); }};
        static constexpr TVxStored<std::int32_t> GroupIndex{"vcl.GroupIndex", 0};
        static constexpr TVxStored<std::int32_t> HelpContext{"vcl.HelpContext", 0};
        static constexpr TVxRow<QAction, WideString> Hint{
            [](QAction& a) { return FromQt(a.statusTip()); },
            [](QAction& a, const WideString& v) { a.setStatusTip(ToQt(v)); }};
        static constexpr TVxStored<std::int32_t> ImageIndex{"vcl.ImageIndex", -1};
        static constexpr TVxStored<WordBool> RadioItem{"vcl.RadioItem", VARIANT_FALSE};
        static constexpr TVxRow<QAction, std::int32_t> ShortCut{
            [](QAction& a) { return ItemShortCut(a); },
            [](QAction& a, const std::int32_t& v) { SetItemShortCut(a, v); }};
        static constexpr TVxRow<QAction, WordBool> Visible{
            [](QAction& a) { return ToBOOL(a.isVisible()); }, [](QAction& a, const WordBool& v) { a.setVisible(v != 0); }};
        static constexpr TVxRow<QAction, std::int32_t> Count{
            [](QAction& a) { return static_cast<std::int32_t>(SubItemsOf(a).size()); }};
    };

    // The factory's wrapper of sub-item valIndex; outside 0..Count-1 it fails.
    HRESULT Get_Items(std::int32_t valIndex, IVxVCLMenuItem** result) override;
    // Creates an empty sub-item at valIndex (a negative index puts it first,
    // one past the end or more last) and answers its wrapper.
    HRESULT NewMenuItem(std::int32_t valIndex, IVxVCLMenuItem** result) override;
};

class TVxVCLMenu : public IVxVCLMenuAuto<TVxVCLMenu, TVxVCLWrapper<TVxVCLMenu, QMenuBar, IVxVCLMenu>> {
public:
    using IVxVCLMenuAuto::IVxVCLMenuAuto;
    static constexpr bool Windowed = false;

    struct Rows : TVxNameTagRows {
        static constexpr TVxRow<QMenuBar, ComPtr<IVxVCLMenuItem>> Items{
            [](QMenuBar& b) { return WrapperOf<IVxVCLMenuItem>(&RootItemOf(b)); }};
    };
};

class TVxVCLPopupMenu
    : public IVxVCLPopupMenuAuto<TVxVCLPopupMenu, TVxVCLWrapper<TVxVCLPopupMenu, QMenu, IVxVCLPopupMenu>> {
public:
    explicit TVxVCLPopupMenu(QObject* control);
    static constexpr bool Windowed = false;

    struct Rows : TVxNameTagRows {
        static constexpr TVxRow<QMenu, ComPtr<IVxVCLMenuItem>> Items{
            [](QMenu& m) { return WrapperOf<IVxVCLMenuItem>(m.menuAction()); }};
        static constexpr TVxStored<EVxVCLPopupAlignment> Alignment{"vcl.Alignment", PopupAlignmentpaLeft};
        static constexpr TVxStored<EVxVCLMenuAutoFlag> AutoHotkeys{"vcl.AutoHotkeys", MenuAutoFlagmaAutomatic};
        static constexpr TVxStored<EVxVCLMenuAutoFlag> AutoLineReduction{"vcl.AutoLineReduction",
                                                                         MenuAutoFlagmaAutomatic};
        static constexpr TVxStored<WordBool> AutoPopup{"vcl.AutoPopup", VARIANT_TRUE};
        static constexpr TVxRow<QWidget, EVxVCLBiDiMode> BiDiMode{
            [](QWidget& w) { return BiDiModeOf(w, w.layoutDirection()); },
            [](QWidget& w, const EVxVCLBiDiMode& v) { w.setLayoutDirection(ApplyBiDiMode(w, v)); }};
        static constexpr TVxStored<std::int32_t> HelpContext{"vcl.HelpContext", 0};
        static constexpr TVxRow<QMenu, ComPtr<IVxVCLImageList>> Images{[](QMenu& m) { return MenuImagesOf(m); }};
        static constexpr TVxStored<WordBool> OwnerDraw{"vcl.OwnerDraw", VARIANT_FALSE};
        static constexpr TVxStored<WordBool> ParentBiDiMode{"vcl.ParentBiDiMode", VARIANT_TRUE};
        static constexpr TVxStored<EVxVCLTrackButton> TrackButton{"vcl.TrackButton", TrackButtontbRightButton};
    };

    void AfterEvent(QEvent* event) override;
};

} // namespace vx::host
