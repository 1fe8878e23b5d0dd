// Main thread only.
#include "kelvo/pluginui/VxVCLLists.h"

#include "VxCommon/VxWideStringList.h"
#include "kelvo/pluginui/VxVCLComFactory.h"
#include "kelvo/pluginui/VxVCLEdit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>

namespace vx::host {

namespace {

// Gives list, combo and memo controls their plugin-side settings and turns their Qt signals and
// events into calls to the plugins' sinks. Settings with no counterpart in Qt are stored as
// properties on the control itself, and the event filters and the item delegate read them at the
// moment they act, so a setter must store a value before it asks for a new layout. Each wrapper's
// constructor makes its key hold first, because the listeners connected after it call into it.
// Item drawing and measuring pass through a delegate that wraps the one the view had, and gives it
// back when it is destroyed. Events reach AfterEvent, where the sinks hear them before the key
// hold does.
bool IsOwnerDraw(EVxVCLListBoxStyle style)
{
    return style == ListBoxStylelbOwnerDrawFixed || style == ListBoxStylelbOwnerDrawVariable ||
           style == ListBoxStylelbVirtualOwnerDraw;
}

bool IsOwnerDraw(EVxVCLComboBoxStyle style)
{
    return style == ComboBoxStylecsOwnerDrawFixed || style == ComboBoxStylecsOwnerDrawVariable;
}

// The styles whose items are all ItemHeight high (the variable ones are measured).
bool IsFixedOwnerDraw(EVxVCLListBoxStyle style)
{
    return style == ListBoxStylelbOwnerDrawFixed || style == ListBoxStylelbVirtualOwnerDraw;
}

// A style that was put wins; the fallback answers for a control whose style was never stored.
template <class E>
E StoredStyle(const QObject& control, E fallback)
{
    return static_cast<E>(StoredInt(control, "vcl.Style", fallback));
}

} // namespace

// The result is a new list holding copies of the texts, so changing it later leaves the control as
// it was. If an Add fails, OleCheck leaves by exception and the local pointer releases the
// half-filled list.
ComPtr<IVxWideStringList> StringListOf(const QStringList& texts)
{
    const ComPtr<TVxWideStringList> list = MakeCom<TVxWideStringList>();
    for (const QString& text : texts)
        OleCheck(list->Add(FromQt(text)));
    return ComPtr<IVxWideStringList>(list.Get());
}

// An empty memo has no lines, although splitting an empty text would give one empty line. Empty
// lines inside or at the end are kept: "a\n\nb" gives three lines and "a\n" gives two.
QStringList MemoLines(const QPlainTextEdit& memo)
{
    const QString text = memo.toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Every frame shape except NoFrame reads as a single border, so a box or panel shape set by the
// program does too. Putting the single style replaces such a shape with StyledPanel.
EVxVCLBorderStyle BorderStyleOf(const QFrame& frame)
{
    return frame.frameShape() == QFrame::NoFrame ? BorderStylebsNone : BorderStylebsSingle;
}

void SetBorderStyle(QFrame& frame, EVxVCLBorderStyle style)
{
    frame.setFrameShape(style == BorderStylebsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

// The style values are combined as bits: both bars give the union of the two, no bar gives 0. A
// bar shown as needed counts as present even while it is hidden.
EVxVCLScrollStyle ScrollBarsOf(const QAbstractScrollArea& area)
{
    const bool h = area.horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    const bool v = area.verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
    return static_cast<EVxVCLScrollStyle>((h ? ScrollStylessHorizontal : 0) | (v ? ScrollStylessVertical : 0));
}

void SetScrollBars(QAbstractScrollArea& area, EVxVCLScrollStyle style)
{
    // A requested bar appears as needed, so a policy of AlwaysOn does not survive reading the
    // style and putting it back.
    const auto policy = [](bool on) { return on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff; };
    area.setHorizontalScrollBarPolicy(policy((style & ScrollStylessHorizontal) != 0));
    area.setVerticalScrollBarPolicy(policy((style & ScrollStylessVertical) != 0));
}

EVxVCLAlignment MemoAlignmentOf(const QPlainTextEdit& memo)
{
    const Qt::Alignment a = memo.document()->defaultTextOption().alignment();
    // The centre is tested first, then the right side; whatever is left, justified text included,
    // reads as left.
    if (a & Qt::AlignHCenter)
        return AlignmenttaCenter;
    // Right in the layout's direction.
    if (a & (Qt::AlignRight | Qt::AlignTrailing))
        return AlignmenttaRightJustify;
    return AlignmenttaLeftJustify;
}

void SetMemoAlignment(QPlainTextEdit& memo, EVxVCLAlignment alignment)
{
    // The default option is copied and changed in one place, so that its wrap mode and tab
    // settings survive the put.
    QTextOption option = memo.document()->defaultTextOption();
    option.setAlignment(alignment == AlignmenttaCenter         ? Qt::AlignHCenter
                        : alignment == AlignmenttaRightJustify ? Qt::AlignRight
                                                               : Qt::AlignLeft);
    memo.document()->setDefaultTextOption(option);
}

bool MultiSelectOf(const QAbstractItemView& view)
{
    return view.selectionMode() == QAbstractItemView::MultiSelection ||
           view.selectionMode() == QAbstractItemView::ExtendedSelection;
}

// Two settings share one Qt selection mode: whether several items may be selected, and whether
// that works in the extended way. Turning multiple selection off leaves the stored ExtendedSelect
// alone, so turning it on again brings back the same kind; without a stored value it is the
// extended one.
void SetMultiSelect(QAbstractItemView& view, bool multi)
{
    if (!multi) {
        view.setSelectionMode(QAbstractItemView::SingleSelection);
        return;
    }
    const bool extended = StoredInt(view, "vcl.ExtendedSelect", VARIANT_TRUE) != 0;
    view.setSelectionMode(extended ? QAbstractItemView::ExtendedSelection : QAbstractItemView::MultiSelection);
}

// Stored first, because SetMultiSelect reads the property to pick the mode. On a single-selection
// view the value just waits there until multiple selection is turned on.
void SetExtendedSelect(QAbstractItemView& view, bool extended)
{
    view.setProperty("vcl.ExtendedSelect", static_cast<std::int32_t>(ToBOOL(extended)));
    if (MultiSelectOf(view))
        SetMultiSelect(view, true);
}

// Without a stored style, whether the box is editable decides between the two plain styles.
EVxVCLComboBoxStyle ComboStyleOf(const QComboBox& box)
{
    return StoredStyle(box, box.isEditable() ? ComboBoxStylecsDropDown : ComboBoxStylecsDropDownList);
}

// The length limit and the completer belong to the line edit, and Qt makes a new line edit when a
// box becomes editable. They are therefore applied again from the stored values after such a
// change; a box without a line edit has nothing to apply them to.
void ApplyComboEditing(QComboBox& box)
{
    QLineEdit* edit = box.lineEdit();
    if (!edit)
        return;
    const std::int32_t length = StoredInt(box, "vcl.MaxLength", 0);
    // Zero and negative lengths mean no limit.
    edit->setMaxLength(length > 0 ? length : kNoTextLimit);
    const bool complete = StoredInt(box, "vcl.AutoComplete", VARIANT_TRUE) != 0;
    if (!complete) {
        box.setCompleter(nullptr);
    } else if (!box.completer()) {
        // As the box makes its own: the items, case-insensitive, completed in place.
        auto* completer = new QCompleter(box.model(), edit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::InlineCompletion);
        completer->setCompletionColumn(box.modelColumn());
        box.setCompleter(completer);
    }
}

// Items run down a column and wrap into the next one. The grid makes each column an equal share of
// the viewport: 200 pixels and 3 columns give 66 each, and at least 1 pixel when there are more
// columns than pixels. Zero or fewer columns give the plain single column.
void SetListColumns(QListView& list, std::int32_t columns)
{
    list.setProperty("vcl.Columns", columns);
    list.setFlow(QListView::TopToBottom);
    list.setWrapping(columns > 0);
    list.setResizeMode(columns > 0 ? QListView::Adjust : QListView::Fixed);
    if (columns > 0) {
        const int width = std::max(1, list.viewport()->width() / columns);
        // The first row sets the height of the grid; an empty list has no row to ask, so the
        // font's height stands in.
        list.setGridSize(QSize(width, list.sizeHintForRow(0) > 0 ? list.sizeHintForRow(0) : list.fontMetrics().height()));
    } else {
        // An empty size turns Qt's grid layout off, and items get their own sizes again.
        list.setGridSize(QSize());
    }
}

// Adjusts the delegate's size hint. Fixed owner-drawn styles replace the height by ItemHeight, and
// ScrollWidth can widen an item but not narrow it. A hint of 80 by 20 with ItemHeight 30 and
// ScrollWidth 200 becomes 200 by 30 in a fixed style and 200 by 20 in the standard one.
QSize ListItemSize(const QListView& list, QSize size)
{
    if (IsFixedOwnerDraw(StoredStyle(list, ListBoxStylelbStandard)))
        size.setHeight(std::max(1, StoredInt(list, "vcl.ItemHeight", 16)));
    size.setWidth(std::max(size.width(), StoredInt(list, "vcl.ScrollWidth", 0)));
    return size;
}

QSize ComboItemSize(const QComboBox& box, QSize size)
{
    if (ComboStyleOf(box) == ComboBoxStylecsOwnerDrawFixed)
        size.setHeight(std::max(1, StoredInt(box, "vcl.ItemHeight", 16)));
    return size;
}

// The value is stored on the control while the layout is the view's; for a combo box these are two
// objects, the box and its drop-down list. The store comes first because the layout asks the
// delegate for sizes, which reads the property. Row heights may have changed by then, so the
// list's own height is fitted last.
void SetItemMeasure(QAbstractItemView& view, QObject& control, const char* key, std::int32_t value)
{
    control.setProperty(key, value);
    view.doItemsLayout();
    if (auto* list = qobject_cast<QListView*>(&view))
        FitListHeight(*list);
}

void SetListStyle(QListView& list, EVxVCLListBoxStyle style)
{
    list.setProperty("vcl.Style", static_cast<std::int32_t>(style));
    // Laid out again at the next turn of the event loop: the items are
    // measured (and the sinks hear it) when the list next needs them.
    list.setSpacing(list.spacing());
}

void FitListHeight(QListView& list)
{
    if (StoredInt(list, "vcl.IntegralHeight", VARIANT_FALSE) == 0)
        return;
    // In 64 bits: a plugin's item height may be anything up to the largest
    // int, and the fitted height is then kept to what a widget can be.
    const std::int64_t row = std::max(1, list.sizeHintForRow(0) > 0 ? list.sizeHintForRow(0) : list.fontMetrics().height());
    const std::int64_t frame = 2 * std::int64_t(list.frameWidth());
    // At least one whole row is kept, even when the list is lower than that.
    const std::int64_t inner = std::max<std::int64_t>(row, std::int64_t(list.height()) - frame);
    // Cuts the part of a row at the bottom. With a height of 100, a frame of 1 and rows of 16, the
    // inner height is 98, the remainder 2, and the fitted height 96 + 2 = 98.
    const int fitted = int(std::clamp<std::int64_t>(inner - inner % row + frame, 0, QWIDGETSIZE_MAX));
    // The resize brings a new Resize event, which for a list box comes back here through
    // AfterEvent. The height is then already fitted (98 gives 98 again), so this comparison ends
    // the round.
    if (fitted != list.height())
        list.resize(list.width(), fitted);
}

TVxTypedSearch::TVxTypedSearch(QAbstractItemView* list) { list->installEventFilter(this); }

// With AutoComplete off, each typed character is a search of its own for the next item beginning
// with it, where Qt's search would gather quickly typed characters into a longer prefix. With
// AutoComplete on the key passes through to Qt. Shift is allowed, as capitals need it, and the
// comparison ignores case.
bool TVxTypedSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || StoredInt(*watched, "vcl.AutoComplete", VARIANT_TRUE) != 0)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* list = qobject_cast<QAbstractItemView*>(watched);
    if (!list || !list->model() || key->text().isEmpty() || !key->text().at(0).isPrint() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const QAbstractItemModel& model = *list->model();
    const int rows = model.rowCount(list->rootIndex());
    // Without a current item the search starts from -1, so that its first step looks at row 0.
    const int from = list->currentIndex().isValid() ? list->currentIndex().row() : -1;
    for (int step = 1; step <= rows; ++step) {
        // Starts after the current row, wraps at the end and tries the current row last: with 5
        // rows and row 3 current the order is 4, 0, 1, 2, 3. An empty list never enters the loop,
        // so there is no division by zero.
        const QModelIndex at = model.index((from + step) % rows, 0, list->rootIndex());
        if (at.data().toString().startsWith(key->text(), Qt::CaseInsensitive)) {
            list->setCurrentIndex(at);
            break;
        }
    }
    // The key is taken even when no item matches; otherwise the list would start its own search
    // with it.
    return true;
}

TVxCloseUpKeys::TVxCloseUpKeys(QComboBox* box) : FBox(box) { box->view()->installEventFilter(this); }

// With AutoCloseUp on, a key that moves in the open list also chooses. From row 2, Down is sent on
// as a copy that moves to row 3, then an Enter chooses row 3 and closes the list. Keys that do not
// move the selection pass through untouched.
bool TVxCloseUpKeys::eventFilter(QObject* watched, QEvent* event)
{
    // The keys sent below come through this same filter; the flag lets them by, or the first copy
    // would start the forwarding again without end.
    if (FForwarding || event->type() != QEvent::KeyPress || !FBox ||
        StoredInt(*FBox, "vcl.AutoCloseUp", VARIANT_FALSE) == 0)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        break;
    default:
        return false;
    }
    if (key->modifiers() & Qt::AltModifier)
        return false; // Alt+arrow closes the list without choosing
    // The list moves first; then Enter chooses what it reached and closes it.
    // The sinks of the choice may free the box, its list and this.
    const QPointer<QObject> alive(this);
    const QPointer<QObject> view(watched);
    FForwarding = true;
    QKeyEvent move(key->type(), key->key(), key->modifiers(), key->text());
    QCoreApplication::sendEvent(watched, &move);
    // Enter is sent only if both the filter and the list outlived the move, whose sinks may have
    // freed either.
    if (alive && view) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
    }
    // The flag is a member, so it is touched only while this object still exists.
    if (alive)
        FForwarding = false;
    // The original key stops here, since its copy has already moved the list; passing it on would
    // move a second row.
    return true;
}

TVxReturnKeys::TVxReturnKeys(QObject* memo) { memo->installEventFilter(this); }

bool TVxReturnKeys::eventFilter(QObject* watched, QEvent* event)
{
    // With WantReturns on, the default, Enter is the memo's own key and nothing is changed.
    if (event->type() != QEvent::KeyPress || StoredInt(*watched, "vcl.WantReturns", VARIANT_TRUE) != 0)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    if (key->modifiers().testFlag(Qt::ControlModifier)) {
        // Ctrl+Enter breaks the line instead.
        if (auto* memo = qobject_cast<QPlainTextEdit*>(watched); memo && !memo->isReadOnly())
            memo->textCursor().insertBlock();
        // Taken on a read-only memo too, where nothing is inserted.
        return true;
    }
    // Not the memo's: ignored, the key goes on to its parents.
    event->ignore();
    // True keeps the memo from seeing the key. Qt offers a key that was filtered but left ignored
    // to the parent widget, so both the ignore and this result are needed.
    return true;
}

void SetComboStyle(QComboBox& box, EVxVCLComboBoxStyle style)
{
    // Making the box editable creates the line edit, so this precedes the limit, the completer and
    // the wrapper's watch, which all need it. A box without a wrapper is skipped below; the
    // wrapper's constructor watches the line edit when it is made.
    box.setEditable(style == ComboBoxStylecsDropDown || style == ComboBoxStylecsSimple);
    ApplyComboEditing(box);
    // Its wrapper hears the new line edit's mouse from now on.
    if (auto* wrapper = dynamic_cast<TVxVCLComboBox*>(VCLComObjectFactory().FindObjectItem(&box)))
        wrapper->WatchLineEdit();
    // Stored because being editable tells just two groups apart: it cannot separate simple from
    // drop-down, or owner-drawn from the plain list.
    box.setProperty("vcl.Style", static_cast<std::int32_t>(style));
}

// An editable box takes any text. Otherwise the text must equal an item in full, case included;
// when none does, findText returns -1 and the box is left without a selection.
void SetComboText(QComboBox& box, const WideString& text)
{
    const QString value = ToQt(text);
    if (box.isEditable())
        box.setEditText(value);
    else
        box.setCurrentIndex(box.findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// --- memo ---------------------------------------------------------------------

TVxVCLMemo::TVxVCLMemo(QObject* control) : IVxVCLMemoAuto(control)
{
    TVxMemo& memo = GetControl();
    // Made before the listener below, whose callback runs through it.
    FKeys = std::make_unique<TVxKeyHold>(&memo);
    FReturns = std::make_unique<TVxReturnKeys>(&memo);
    Listen(&memo, &QPlainTextEdit::textChanged,
           [this] { FKeys->Run([this] { Fire(&IVxVCLEVENTMemo::OnChange, Sender()); }); });
    WatchEvents();
    WatchPart(memo.viewport()); // mouse and context-menu events go there
}

TVxVCLMemo::~TVxVCLMemo() = default;

void TVxVCLMemo::AfterEvent(QEvent* event)
{
    // The sinks hear the click before the key hold is given the event.
    ForwardClicks<IVxVCLEVENTMemo>(*this, Sender(), event);
    FKeys->AfterEvent(event);
}

// --- item events --------------------------------------------------------------

namespace {

// Qt's own item drawing, for the parts of an item other than its text.
class TVxPlainItem : public QStyledItemDelegate {
public:
    // initStyleOption is protected, so a derived delegate is needed to reach it. It fills in the
    // item's text, icon, font and colours from the model, without the delegate the view uses.
    static QStyleOptionViewItem Option(const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        TVxPlainItem plain;
        QStyleOptionViewItem o = option;
        plain.initStyleOption(&o, index);
        return o;
    }
};

// Draws an item as Qt does, its text with tab stops the distance apart.
void PaintTabbedItem(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index, int tabStop)
{
    QStyleOptionViewItem o = TVxPlainItem::Option(option, index);
    const QString text = o.text;
    const QWidget* widget = o.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // Measured while the option still has its text, because the style lays out the parts of an
    // item by what they contain.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &o, widget);
    // With the text removed the style draws the background, icon, check mark and focus, and leaves
    // the text to the code below.
    o.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &o, &painter, widget);
    const QPalette::ColorGroup group = !(o.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (o.state & QStyle::State_Active) ? QPalette::Normal
                                                                          : QPalette::Inactive;
    painter.save();
    painter.setFont(o.font);
    painter.setPen(o.palette.color(group, (o.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                             : QPalette::Text));
    QTextOption textOption(o.displayAlignment);
    textOption.setWrapMode(QTextOption::NoWrap);
    textOption.setTabStopDistance(tabStop);
    // The inset Qt's common style gives item text, so that items with and without tabs line up.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // Text longer than its area is cut there instead of running over the icon or past the item.
    painter.setClipRect(textRect);
    painter.drawText(QRectF(textRect.adjusted(margin, 0, -margin, 0)), text, textOption);
    painter.restore();
}

} // namespace

int ListTabStop(const QListView& list)
{
    const std::int32_t units = StoredInt(list, "vcl.TabWidth", 0);
    // A unit is a quarter of the font's average character width: 32 units at a width of 6 pixels
    // give 32 * 6 / 4 = 48 pixels. Small values that round to 0 become 1, as 0 means that no tab
    // stops were set.
    return units > 0 ? std::max(1, units * list.fontMetrics().averageCharWidth() / 4) : 0;
}

TVxItemEvents::TVxItemEvents(QAbstractItemView& view, std::function<void(int)> drawn,
                             std::function<void(int, int)> measured, std::function<QSize(QSize)> sized,
                             std::function<int()> tabStop)
    : FView(&view), FSaved(view.itemDelegate()), FDrawn(std::move(drawn)), FMeasured(std::move(measured)),
      FSized(std::move(sized)), FTabStop(std::move(tabStop))
{
    // The view listens to the delegate it has been given, but editors are made by the saved one.
    // Without passing on its signals, finished edits would not be stored and editors would not
    // close.
    if (QAbstractItemDelegate* saved = Saved()) {
        connect(saved, &QAbstractItemDelegate::sizeHintChanged, this, &QAbstractItemDelegate::sizeHintChanged);
        connect(saved, &QAbstractItemDelegate::commitData, this, &QAbstractItemDelegate::commitData);
        connect(saved, &QAbstractItemDelegate::closeEditor, this, &QAbstractItemDelegate::closeEditor);
    }
    view.setItemDelegate(this);
}

TVxItemEvents::~TVxItemEvents()
{
    // The program's own delegate back, whatever the view has now.
    auto* view = qobject_cast<QAbstractItemView*>(FView.data());
    // A delegate that someone set after this one stays in place. A view that is already gone gives
    // null and is left alone.
    if (view && view->itemDelegate() == this)
        view->setItemDelegate(Saved());
}

void TVxItemEvents::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The tab stop function is optional; the combo box gives none, so its items go to the saved
    // delegate.
    const int tabStop = FTabStop ? FTabStop() : 0;
    if (tabStop > 0 && index.data(Qt::DisplayRole).toString().contains(u'\t'))
        PaintTabbedItem(*painter, option, index, tabStop);
    else if (QAbstractItemDelegate* saved = Saved())
        saved->paint(painter, option, index);
    // Told after the item is painted, whichever path drew it.
    FDrawn(index.row());
}

QSize TVxItemEvents::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QAbstractItemDelegate* saved = Saved();
    // The size is adjusted before it is reported, so the sinks hear the height that the view will
    // use.
    const QSize size = FSized(saved ? saved->sizeHint(option, index) : QSize());
    FMeasured(index.row(), size.height());
    return size;
}

QWidget* TVxItemEvents::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    QAbstractItemDelegate* saved = Saved();
    return saved ? saved->createEditor(parent, option, index) : nullptr;
}

// The saved delegate made the editor, so it must also be the one to fill it, read it back and
// place it.
void TVxItemEvents::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (QAbstractItemDelegate* saved = Saved())
        saved->setEditorData(editor, index);
}

void TVxItemEvents::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (QAbstractItemDelegate* saved = Saved())
        saved->setModelData(editor, model, index);
}

void TVxItemEvents::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    if (QAbstractItemDelegate* saved = Saved())
        saved->updateEditorGeometry(editor, option, index);
}

// --- list box -------------------------------------------------------------------

namespace {

// The windowed-control wrapper the item events hand over as Control.
ComPtr<IVxVCLWinControl> ItemControl(QWidget& control) { return MakeCom<TVxVCLWinControl>(&control); }

} // namespace

TVxVCLListBox::TVxVCLListBox(QObject* control) : IVxVCLListBoxAuto(control)
{
    TVxListBox& list = GetControl();
    // Before the key hold, so that it still sees the keys the search takes.
    FSearch = std::make_unique<TVxTypedSearch>(&list);
    // Qt runs the filter installed last before the earlier ones, which is why this order lets the
    // hold see a key first.
    FKeys = std::make_unique<TVxKeyHold>(&list);
    FItems = std::make_unique<TVxItemEvents>(
        list,
        [this](int row) {
            // The control is looked up at each call and may be gone by then. Without sinks nothing
            // is fired, which spares making a control wrapper for every item painted.
            TVxListBox* l = qobject_cast<TVxListBox*>(Control());
            if (l && EventHookCount() > 0 && IsOwnerDraw(StoredStyle(*l, ListBoxStylelbStandard)))
                Fire(&IVxVCLEVENTListBox::OnDrawItem, Sender(), ItemControl(*l).Get(), row);
        },
        [this](int row, int height) {
            TVxListBox* l = qobject_cast<TVxListBox*>(Control());
            // Only the variable style asks the sinks; in the fixed styles ItemHeight has already
            // settled the height.
            if (l && EventHookCount() > 0 && StoredStyle(*l, ListBoxStylelbStandard) == ListBoxStylelbOwnerDrawVariable)
                Fire(&IVxVCLEVENTListBox::OnMeasureItem, Sender(), ItemControl(*l).Get(), row, height);
        },
        [this](QSize size) {
            const auto* l = qobject_cast<const QListView*>(Control());
            return l ? ListItemSize(*l, size) : size;
        },
        [this] {
            const auto* l = qobject_cast<const QListView*>(Control());
            return l ? ListTabStop(*l) : 0;
        });
    // A selection moved from the keyboard is a click, as the mouse's is.
    Listen(&list, &QListWidget::currentRowChanged, [this] {
        // The row also changes when the program sets it or the mouse picks it; neither of these
        // should add a click here, so the change counts only during a key.
        if (FKeys->InKey())
            FKeys->Run([this] { Fire(&IVxVCLEVENTListBox::OnClick, Sender()); });
    });
    WatchEvents();
    WatchPart(list.viewport());
}

TVxVCLListBox::~TVxVCLListBox() = default;

void TVxVCLListBox::AfterEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize)
        if (auto* l = qobject_cast<QListView*>(Control()))
            FitListHeight(*l);
    ForwardClicks<IVxVCLEVENTListBox>(*this, Sender(), event);
    FKeys->AfterEvent(event);
}

// --- combo box ------------------------------------------------------------------

TVxVCLComboBox::TVxVCLComboBox(QObject* control) : IVxVCLComboBoxAuto(control)
{
    TVxComboBox& box = GetControl();
    // A box that is editable from the start has a line edit with Qt's default limit of 32767
    // characters. One made editable later through SetComboStyle gets its limit from
    // ApplyComboEditing.
    if (QLineEdit* edit = box.lineEdit())
        LiftDefaultLimit(*edit);
    FKeys = std::make_unique<TVxKeyHold>(&box);
    Listen(&box, &QComboBox::currentTextChanged,
           [this] { FKeys->Run([this] { Fire(&IVxVCLEVENTComboBox::OnChange, Sender()); }); });
    // Qt sends activated for a choice by the user, even of the item already current, and not for a
    // change made by code. The sinks hear OnClick before OnSelect.
    Listen(&box, &QComboBox::activated, [this] {
        FKeys->Run([this] {
            Fire(&IVxVCLEVENTComboBox::OnClick, Sender());
            Fire(&IVxVCLEVENTComboBox::OnSelect, Sender());
        });
    });
    Listen(&box, &TVxComboBox::DroppedDown, [this] { Fire(&IVxVCLEVENTComboBox::OnDropDown, Sender()); });
    Listen(&box, &TVxComboBox::ClosedUp, [this] { Fire(&IVxVCLEVENTComboBox::OnCloseUp, Sender()); });
    FItems = std::make_unique<TVxItemEvents>(
        *box.view(),
        [this](int row) {
            TVxComboBox* b = qobject_cast<TVxComboBox*>(Control());
            if (b && EventHookCount() > 0 && IsOwnerDraw(ComboStyleOf(*b)))
                Fire(&IVxVCLEVENTComboBox::OnDrawItem, Sender(), ItemControl(*b).Get(), row);
        },
        [this](int row, int height) {
            TVxComboBox* b = qobject_cast<TVxComboBox*>(Control());
            if (b && EventHookCount() > 0 && ComboStyleOf(*b) == ComboBoxStylecsOwnerDrawVariable)
                Fire(&IVxVCLEVENTComboBox::OnMeasureItem, Sender(), ItemControl(*b).Get(), row, height);
        },
        [this](QSize size) {
            const auto* b = qobject_cast<const QComboBox*>(Control());
            return b ? ComboItemSize(*b, size) : size;
        });
    FCloseUp = std::make_unique<TVxCloseUpKeys>(&box);
    WatchEvents();
    WatchLineEdit();
}

TVxVCLComboBox::~TVxVCLComboBox() = default;

void TVxVCLComboBox::WatchLineEdit()
{
    // A style change replaces or removes the line edit, so the watch has to be renewed:
    // SetComboStyle does it at once, AfterEventOf after each event of the box.
    if (auto* box = qobject_cast<QComboBox*>(Control()))
        WatchPart(box->lineEdit());
}

void TVxVCLComboBox::AfterEventOf(QObject* receiver, QEvent* event)
{
    auto* box = qobject_cast<QComboBox*>(Control());
    // Events of the box itself go straight on; the rest of the method is for the watched line
    // edit.
    if (!box || receiver != WatchedPart() || receiver == box) {
        AfterEvent(event);
        if (box)
            WatchLineEdit(); // the program may have changed the style meanwhile
        return;
    }
    // The line edit of an editable box takes the mouse: the box's sinks hear
    // it at the box's own coordinates.
    auto* edit = static_cast<QWidget*>(receiver);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press at (10, 5) in a line edit placed at (3, 2) reaches the sinks as (13, 7); the
        // position on the screen stays the same.
        QMouseEvent mapped(mouse->type(), edit->mapTo(box, mouse->position()), mouse->globalPosition(),
                           mouse->button(), mouse->buttons(), mouse->modifiers());
        // A new event starts out accepted, so the state left by the program's handling is carried
        // over. Nothing is copied back to the original event.
        mapped.setAccepted(mouse->isAccepted());
        AfterEvent(&mapped);
        break;
    }
    case QEvent::ContextMenu: {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        QContextMenuEvent mapped(menu->reason(), edit->mapTo(box, menu->pos()), menu->globalPos(), menu->modifiers());
        mapped.setAccepted(menu->isAccepted());
        AfterEvent(&mapped);
        break;
    }
    // The line edit's other events are not passed on. Its keys need no forwarding: Qt makes the
    // box its focus proxy, so the box receives them itself.
    default:
        break;
    }
}

void TVxVCLComboBox::AfterEvent(QEvent* event)
{
    // AutoDropDown: typing a character drops the list down.
    if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->text().isEmpty() &&
        static_cast<QKeyEvent*>(event)->text().at(0).isPrint())
        if (auto* box = qobject_cast<QComboBox*>(Control());
            box && StoredInt(*box, "vcl.AutoDropDown", VARIANT_FALSE) != 0 && !box->view()->isVisible())
            box->showPopup();
    // Fired ahead of the general forwarding of the same event.
    if (event->type() == QEvent::MouseButtonDblClick)
        Fire(&IVxVCLEVENTComboBox::OnDblClick, Sender());
    ForwardControlEvent<IVxVCLEVENTComboBox>(*this, Sender(), event);
    FKeys->AfterEvent(event);
}

} // namespace vx::host
