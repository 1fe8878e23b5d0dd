// The wrappers of the program's plain memo (TVxMemo), list box (TVxListBox)
// and combo box (TVxComboBox): their members and their events, each after
// the program's own handling.
#pragma once

#include "Components/VxComponent/VxPlainControls.h"
#include "kelvo/pluginui/VxVCLBoxRows.h"
#include "kelvo/pluginui/VxVCLEvents.h"

#include <QAbstractItemDelegate>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace vx::host {

VX_VCL_AUTO(IVxVCLMemo)
VX_VCL_AUTO(IVxVCLListBox)
VX_VCL_AUTO(IVxVCLComboBox)

// A new string list holding the texts: a copy, its changes reach nothing.
ComPtr<IVxWideStringList> StringListOf(const QStringList& texts);
// The memo's lines (none while it is empty).
QStringList MemoLines(const QPlainTextEdit& memo);

// Frames: bsSingle is the style's frame.
EVxVCLBorderStyle BorderStyleOf(const QFrame& frame);
void SetBorderStyle(QFrame& frame, EVxVCLBorderStyle style);

// Memo scroll bars and alignment over Qt's policies and text option.
EVxVCLScrollStyle ScrollBarsOf(const QAbstractScrollArea& area);
void SetScrollBars(QAbstractScrollArea& area, EVxVCLScrollStyle style);
EVxVCLAlignment MemoAlignmentOf(const QPlainTextEdit& memo);
void SetMemoAlignment(QPlainTextEdit& memo, EVxVCLAlignment alignment);

// List box selection: MultiSelect over the selection mode, ExtendedSelect
// choosing between Qt's extended and multi selection.
bool MultiSelectOf(const QAbstractItemView& view);
void SetMultiSelect(QAbstractItemView& view, bool multi);
void SetExtendedSelect(QAbstractItemView& view, bool extended);

// Combo box style: the drop-down styles are editable; the kept style, or
// from the box when none was put.
EVxVCLComboBoxStyle ComboStyleOf(const QComboBox& box);
void SetComboStyle(QComboBox& box, EVxVCLComboBoxStyle style);
// MaxLength (0 no limit) and AutoComplete of an editable box reach its line
// edit, now and after every style change.
void ApplyComboEditing(QComboBox& box);
// Columns: more than 0 lays the items out in columns, top to bottom, each a
// share of the list's width; 0 is one column.
void SetListColumns(QListView& list, std::int32_t columns);
// WantReturns off: Enter goes on to the window (its default button) instead
// of breaking the line; Ctrl+Enter still breaks it.
class TVxReturnKeys : public QObject {
public:
    explicit TVxReturnKeys(QObject* memo);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
void SetComboText(QComboBox& box, const WideString& text);

// Item sizes of a list or combo box: ItemHeight in the fixed owner-draw
// styles (a standard box keeps its font's height, a variable one is measured), and for a list box ScrollWidth (each
// item at least that wide, so the list scrolls across it). A put lays the
// items out again.
QSize ListItemSize(const QListView& list, QSize size);
QSize ComboItemSize(const QComboBox& box, QSize size);
void SetItemMeasure(QAbstractItemView& view, QObject& control, const char* key, std::int32_t value);
// TabWidth: the distance of a list box's tab stops in pixels, from dialog
// units (a quarter of the font's average character width); 0 for none set.
int ListTabStop(const QListView& list);
// A list box's style; its items are measured again.
void SetListStyle(QListView& list, EVxVCLListBoxStyle style);
// IntegralHeight: the list box's height shrinks to whole items (one at least).
void FitListHeight(QListView& list);
// A list box's typed search: with AutoComplete the typed characters make one
// text (Qt's own search); without, each character jumps on its own to the
// next item starting with it.
class TVxTypedSearch : public QObject {
public:
    explicit TVxTypedSearch(QAbstractItemView* list);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
// AutoCloseUp: a key that moves through the dropped-down list selects the
// item it reaches and closes the list, as Enter does.
class TVxCloseUpKeys : public QObject {
public:
    explicit TVxCloseUpKeys(QComboBox* box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QComboBox> FBox;
    bool FForwarding = false;
};

class TVxVCLMemo : public IVxVCLMemoAuto<TVxVCLMemo, TVxVCLWrapper<TVxVCLMemo, TVxMemo, IVxVCLMemo>> {
public:
    explicit TVxVCLMemo(QObject* control);
    ~TVxVCLMemo() override;
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<TVxMemo, QPalette::Base, kClWindow> {
        static constexpr TVxStoredByte<EVxVCLAlign> Align{"vcl.Align", AlignalNone};
        static constexpr TVxRow<QPlainTextEdit, EVxVCLAlignment> Alignment{
            [](QPlainTextEdit& m) { return MemoAlignmentOf(m); },
            [](QPlainTextEdit& m, const EVxVCLAlignment& v) { SetMemoAlignment(m, LowByte(v)); }};
        static constexpr TVxRow<QFrame, EVxVCLBorderStyle> BorderStyle{
            [](QFrame& f) { return BorderStyleOf(f); },
            [](QFrame& f, const EVxVCLBorderStyle& v) { SetBorderStyle(f, LowByte(v)); }};
        static constexpr TVxRow<QWidget, WordBool> HideSelection{
            [](QWidget& w) { return ToBOOL(HidesSelection(w)); },
            [](QWidget& w, const WordBool& v) { SetHideSelection(w, v != 0); }};
        static constexpr TVxRow<QPlainTextEdit, ComPtr<IVxWideStringList>> Lines{
            [](QPlainTextEdit& m) { return StringListOf(MemoLines(m)); }};
        static constexpr TVxStored<std::int32_t> MaxLength{"vcl.MaxLength", 0};
        static constexpr TVxStored<WordBool> OEMConvert{"vcl.OEMConvert", VARIANT_FALSE};
        static constexpr TVxRow<QPlainTextEdit, WordBool> ReadOnly{
            [](QPlainTextEdit& m) { return ToBOOL(m.isReadOnly()); },
            [](QPlainTextEdit& m, const WordBool& v) { m.setReadOnly(v != 0); }};
        static constexpr TVxRow<QAbstractScrollArea, EVxVCLScrollStyle> ScrollBars{
            [](QAbstractScrollArea& a) { return ScrollBarsOf(a); },
            [](QAbstractScrollArea& a, const EVxVCLScrollStyle& v) { SetScrollBars(a, LowByte(v)); }};
        // Read by the memo wrapper's TVxReturnKeys at each Enter.
        static constexpr TVxStored<WordBool> WantReturns{"vcl.WantReturns", VARIANT_TRUE};
        static constexpr TVxRow<QPlainTextEdit, WordBool> WantTabs{
            [](QPlainTextEdit& m) { return ToBOOL(!m.tabChangesFocus()); },
            [](QPlainTextEdit& m, const WordBool& v) { m.setTabChangesFocus(v == 0); }};
        static constexpr TVxRow<QPlainTextEdit, WordBool> WordWrap{
            [](QPlainTextEdit& m) { return ToBOOL(m.lineWrapMode() != QPlainTextEdit::NoWrap); },
            [](QPlainTextEdit& m, const WordBool& v) {
                m.setLineWrapMode(v ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            }};
    };

    void AfterEvent(QEvent* event) override;

private:
    std::unique_ptr<TVxKeyHold> FKeys;
    std::unique_ptr<TVxReturnKeys> FReturns;
};

// The item delegate of an owner-draw list or combo box: the program's own
// delegate paints and measures, then the sinks hear OnDrawItem and
// OnMeasureItem while the control's style is an owner-draw one.
class TVxItemEvents : public QAbstractItemDelegate {
public:
    // sized: the control's item size from the program's; tabStop: the
    // distance of the tab stops in an item's text (0: the program draws).
    TVxItemEvents(QAbstractItemView& view, std::function<void(int)> drawn, std::function<void(int, int)> measured,
                  std::function<QSize(QSize)> sized, std::function<int()> tabStop = {});
    ~TVxItemEvents() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    // Held as objects and cast on use: either may be half destroyed when looked at.
    QAbstractItemDelegate* Saved() const { return qobject_cast<QAbstractItemDelegate*>(FSaved.data()); }
    QPointer<QObject> FView;
    QPointer<QObject> FSaved;
    std::function<void(int)> FDrawn;
    std::function<void(int, int)> FMeasured;
    std::function<QSize(QSize)> FSized;
    std::function<int()> FTabStop;
};

class TVxVCLListBox
    : public IVxVCLListBoxAuto<TVxVCLListBox, TVxVCLWrapper<TVxVCLListBox, TVxListBox, IVxVCLListBox>> {
public:
    explicit TVxVCLListBox(QObject* control);
    ~TVxVCLListBox() override;
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<TVxListBox, QPalette::Base, kClWindow> {
        static constexpr TVxRow<QListView, EVxVCLListBoxStyle> Style{
            [](QListView& l) {
                return static_cast<EVxVCLListBoxStyle>(StoredInt(l, "vcl.Style", ListBoxStylelbStandard));
            },
            [](QListView& l, const EVxVCLListBoxStyle& v) { SetListStyle(l, LowByte(v)); }};
        // Read by the wrapper's TVxTypedSearch at each typed character.
        static constexpr TVxStored<WordBool> AutoComplete{"vcl.AutoComplete", VARIANT_TRUE};
        static constexpr TVxStoredByte<EVxVCLAlign> Align{"vcl.Align", AlignalNone};
        static constexpr TVxRow<QFrame, EVxVCLBorderStyle> BorderStyle{
            [](QFrame& f) { return BorderStyleOf(f); },
            [](QFrame& f, const EVxVCLBorderStyle& v) { SetBorderStyle(f, LowByte(v)); }};
        static constexpr TVxRow<QListView, std::int32_t> Columns{
            [](QListView& l) { return StoredInt(l, "vcl.Columns", 0); },
            [](QListView& l, const std::int32_t& v) { SetListColumns(l, v); }};
        static constexpr TVxRow<QAbstractItemView, WordBool> ExtendedSelect{
            [](QAbstractItemView& v) { return static_cast<WordBool>(StoredInt(v, "vcl.ExtendedSelect", VARIANT_TRUE)); },
            [](QAbstractItemView& v, const WordBool& on) { SetExtendedSelect(v, on != 0); }};
        static constexpr TVxRow<QListView, WordBool> IntegralHeight{
            [](QListView& l) { return static_cast<WordBool>(StoredInt(l, "vcl.IntegralHeight", VARIANT_FALSE)); },
            [](QListView& l, const WordBool& v) {
                l.setProperty("vcl.IntegralHeight", static_cast<std::int32_t>(ToBOOL(v != 0)));
                FitListHeight(l);
            }};
        static constexpr TVxRow<QListView, std::int32_t> ItemHeight{
            [](QListView& l) { return StoredInt(l, "vcl.ItemHeight", 16); },
            [](QListView& l, const std::int32_t& v) { SetItemMeasure(l, l, "vcl.ItemHeight", v); }};
        static constexpr TVxRow<QListWidget, ComPtr<IVxWideStringList>> Items{[](QListWidget& l) {
            QStringList texts;
            for (int i = 0; i < l.count(); ++i)
                texts << l.item(i)->text();
            return StringListOf(texts);
        }};
        static constexpr TVxRow<QAbstractItemView, WordBool> MultiSelect{
            [](QAbstractItemView& v) { return ToBOOL(MultiSelectOf(v)); },
            [](QAbstractItemView& v, const WordBool& on) { SetMultiSelect(v, on != 0); }};
        static constexpr TVxRow<QListView, std::int32_t> ScrollWidth{
            [](QListView& l) { return StoredInt(l, "vcl.ScrollWidth", 0); },
            [](QListView& l, const std::int32_t& v) { SetItemMeasure(l, l, "vcl.ScrollWidth", v); }};
        static constexpr TVxRow<QListWidget, WordBool> Sorted{
            [](QListWidget& l) { return ToBOOL(l.isSortingEnabled()); },
            [](QListWidget& l, const WordBool& v) {
                l.setSortingEnabled(v != 0);
                if (v)
                    l.sortItems();
            }};
        // Read by the item events at each item they draw.
        static constexpr TVxRow<QListView, std::int32_t> TabWidth{
            [](QListView& l) { return StoredInt(l, "vcl.TabWidth", 0); },
            [](QListView& l, const std::int32_t& v) {
                l.setProperty("vcl.TabWidth", v);
                l.viewport()->update();
            }};
    };

    void AfterEvent(QEvent* event) override;

private:
    std::unique_ptr<TVxTypedSearch> FSearch;
    std::unique_ptr<TVxKeyHold> FKeys;
    std::unique_ptr<TVxItemEvents> FItems;
};

class TVxVCLComboBox
    : public IVxVCLComboBoxAuto<TVxVCLComboBox, TVxVCLWrapper<TVxVCLComboBox, TVxComboBox, IVxVCLComboBox>> {
public:
    explicit TVxVCLComboBox(QObject* control);
    ~TVxVCLComboBox() override;
    // Watches the box's line edit when it has one (after a style change).
    void WatchLineEdit();
    static constexpr bool Windowed = true;

    struct Rows : TVxBoxRows<TVxComboBox, QPalette::Base, kClWindow> {
        static constexpr TVxRow<QComboBox, WordBool> AutoComplete{
            [](QComboBox& b) { return static_cast<WordBool>(StoredInt(b, "vcl.AutoComplete", VARIANT_TRUE)); },
            [](QComboBox& b, const WordBool& v) {
                b.setProperty("vcl.AutoComplete", static_cast<std::int32_t>(ToBOOL(v != 0)));
                ApplyComboEditing(b);
            }};
        // Read by the wrapper at each typed character.
        static constexpr TVxStored<WordBool> AutoDropDown{"vcl.AutoDropDown", VARIANT_FALSE};
        // Read by the wrapper's TVxCloseUpKeys at each key in the list.
        static constexpr TVxStored<WordBool> AutoCloseUp{"vcl.AutoCloseUp", VARIANT_FALSE};
        static constexpr TVxRow<QComboBox, EVxVCLComboBoxStyle> Style{
            [](QComboBox& b) { return ComboStyleOf(b); },
            [](QComboBox& b, const EVxVCLComboBoxStyle& v) { SetComboStyle(b, LowByte(v)); }};
        static constexpr TVxStoredByte<EVxVCLEditCharCase> CharCase{"vcl.CharCase", EditCharCaseecNormal};
        static constexpr TVxRow<QComboBox, std::int32_t> DropDownCount{
            [](QComboBox& b) { return static_cast<std::int32_t>(b.maxVisibleItems()); },
            [](QComboBox& b, const std::int32_t& v) {
                if (v < 0)
                    throw EOleSysError("A drop-down count below 0", E_INVALIDARG);
                b.setMaxVisibleItems(v);
            }};
        static constexpr TVxRow<QComboBox, std::int32_t> ItemHeight{
            [](QComboBox& b) { return StoredInt(b, "vcl.ItemHeight", 16); },
            [](QComboBox& b, const std::int32_t& v) { SetItemMeasure(*b.view(), b, "vcl.ItemHeight", v); }};
        static constexpr TVxRow<QComboBox, std::int32_t> ItemIndex{
            [](QComboBox& b) { return static_cast<std::int32_t>(b.currentIndex()); },
            [](QComboBox& b, const std::int32_t& v) { b.setCurrentIndex(v >= 0 && v < b.count() ? v : -1); }};
        static constexpr TVxRow<QComboBox, std::int32_t> MaxLength{
            [](QComboBox& b) { return StoredInt(b, "vcl.MaxLength", 0); },
            [](QComboBox& b, const std::int32_t& v) {
                b.setProperty("vcl.MaxLength", std::max(0, v));
                ApplyComboEditing(b);
            }};
        static constexpr TVxRow<QComboBox, WordBool> Sorted{
            [](QComboBox& b) { return static_cast<WordBool>(StoredInt(b, "vcl.Sorted", VARIANT_FALSE)); },
            [](QComboBox& b, const WordBool& v) {
                b.setProperty("vcl.Sorted", static_cast<std::int32_t>(ToBOOL(v != 0)));
                if (v)
                    b.model()->sort(0);
            }};
        static constexpr TVxRow<QComboBox, WideString> Text{
            [](QComboBox& b) { return FromQt(b.currentText()); },
            [](QComboBox& b, const WideString& v) { SetComboText(b, v); }};
        static constexpr TVxRow<QComboBox, ComPtr<IVxWideStringList>> Items{[](QComboBox& b) {
            QStringList texts;
            for (int i = 0; i < b.count(); ++i)
                texts << b.itemText(i);
            return StringListOf(texts);
        }};
    };

    void AfterEventOf(QObject* receiver, QEvent* event) override;
    void AfterEvent(QEvent* event) override;

private:
    std::unique_ptr<TVxKeyHold> FKeys;
    std::unique_ptr<TVxItemEvents> FItems;
    std::unique_ptr<TVxCloseUpKeys> FCloseUp;
};

} // namespace vx::host
