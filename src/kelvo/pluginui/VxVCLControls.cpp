// Main thread only.
#include "kelvo/pluginui/VxVCLControls.h"

#include "kelvo/pluginui/VxVCLComFactory.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QThread>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace vx::host {

namespace {

// Translates between the values plugins use and the state of Qt widgets: names, cursors, reading
// direction, fonts, visibility, tab order and colours. Where Qt has no place for the exact value,
// the setter also stores it in a dynamic property of the object. The cursor and direction getters
// compare that stored value with the real state, so a change made by the program wins over a stale
// one. Unknown cursor ids, bad names and bad colours raise before the widget is touched.
struct TCursorRow {
    std::int16_t id;
    Qt::CursorShape shape;
};
// In the order the reverse lookup prefers for shapes that several ids share.
constexpr TCursorRow kCursors[] = {
    {-1, Qt::BlankCursor},       {-2, Qt::ArrowCursor},       {-3, Qt::CrossCursor},
    {-4, Qt::IBeamCursor},       {-6, Qt::SizeBDiagCursor},   {-7, Qt::SizeVerCursor},
    {-8, Qt::SizeFDiagCursor},   {-9, Qt::SizeHorCursor},     {-10, Qt::UpArrowCursor},
    {-11, Qt::WaitCursor},       {-12, Qt::DragMoveCursor},   {-13, Qt::ForbiddenCursor},
    {-14, Qt::SplitHCursor},     {-15, Qt::SplitVCursor},     {-16, Qt::DragCopyCursor},
    {-17, Qt::WaitCursor},       {-18, Qt::ForbiddenCursor},  {-19, Qt::BusyCursor},
    {-20, Qt::WhatsThisCursor},  {-21, Qt::PointingHandCursor}, {-22, Qt::SizeAllCursor},
};
// Names of the dynamic properties; setter and getter must use the same one, or the stored value is
// lost.
constexpr const char* kCursorKey = "vcl.Cursor";
constexpr const char* kBiDiKey = "vcl.BiDiMode";
constexpr const char* kCharsetKey = "vcl.FontCharset";

// Ids such as 0 and -5 have no row and give null, so callers deal with 0 before they use the
// result.
const TCursorRow* FindCursor(std::int16_t id)
{
    for (const TCursorRow& row : kCursors)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Accepts ASCII letters, digits and underscores with no digit in front: "Button1" passes,
// "1Button" does not. Empty passes too, which lets a name be cleared.
bool IsIdentifier(const QString& name)
{
    if (name.isEmpty())
        return true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

// The font a widget's OLE font reads and writes, while the widget lives.
class TWidgetFontTarget final : public FontTarget {
public:
    explicit TWidgetFontTarget(QWidget& widget) : FWidget(&widget), FThread(widget.thread()) {}

    FontDesc Read() override
    {
        QWidget& w = Widget();
        const QFont f = w.font();
        FontDesc d;
        d.Name = FromQt(f.family());
        double points = f.pointSizeF();
        // A font set in pixels reports a negative point size. It is converted by the screen's
        // resolution: 16 pixels at 96 dpi are 16 * 72 / 96 = 12 points.
        if (points <= 0)
            points = f.pixelSize() * 72.0 / std::max(1, w.logicalDpiY());
        // Size counts ten-thousandths of a point, so 12 points become 120000; ApplyFont divides by
        // the same factor.
        d.Size = static_cast<std::int64_t>(std::llround(points * 10000.0));
        d.Weight = static_cast<std::int16_t>(f.weight());
        d.Italic = f.italic();
        d.Underline = f.underline();
        d.Strikethrough = f.strikeOut();
        d.Charset = static_cast<std::int16_t>(StoredInt(w, kCharsetKey, 1));
        return d;
    }
    void Write(const FontDesc& d) override { ApplyFont(Widget(), d); }

    // Starts from the widget's current font, so an empty name or a size of zero or less leaves
    // that part as it was.
    static void ApplyFont(QWidget& w, const FontDesc& d)
    {
        QFont f = w.font();
        if (!d.Name.empty())
            f.setFamily(ToQt(d.Name));
        if (d.Size > 0)
            f.setPointSizeF(static_cast<double>(d.Size) / 10000.0);
        // QFont takes weights from 1 to 1000; a weight of 0 becomes 1.
        f.setWeight(static_cast<QFont::Weight>(std::clamp<int>(d.Weight, 1, 1000)));
        f.setItalic(d.Italic);
        f.setUnderline(d.Underline);
        f.setStrikeOut(d.Strikethrough);
        w.setFont(f);
        // QFont has no charset, so it is kept on the widget for Read to return.
        w.setProperty(kCharsetKey, static_cast<int>(d.Charset));
    }

private:
    // Checks the thread before the weak pointer, which may be cleared at any moment by the
    // widget's own thread.
    QWidget& Widget()
    {
        if (QThread::currentThread() != FThread)
            RaiseHResult(RPC_E_WRONG_THREAD);
        if (!FWidget)
            RaiseHResult(VX_E_VCLOBJECT_DESTROYED);
        return *FWidget;
    }
    QPointer<QWidget> FWidget;
    QThread* FThread;
};

// The direct child controls of the widget's parent, in the order of the tab chain.
std::vector<QWidget*> TabSiblings(QWidget& widget)
{
    std::vector<QWidget*> siblings;
    QWidget* parent = widget.parentWidget();
    if (!parent)
        return siblings;
    const std::vector<QWidget*> children = ChildControls(*parent);
    QWidget* w = parent->nextInFocusChain();
    // The focus chain is a ring that also runs through nested and unrelated widgets, hence the
    // filter on children. The walk ends back at the parent; the guard bounds it if the parent is
    // not met again.
    for (std::size_t guard = 0; w && w != parent && guard < 100000; ++guard, w = w->nextInFocusChain())
        if (std::find(children.begin(), children.end(), w) != children.end() &&
            std::find(siblings.begin(), siblings.end(), w) == siblings.end())
            siblings.push_back(w);
    // Children the chain does not reach keep their creation order, at the end.
    for (QWidget* c : children)
        if (std::find(siblings.begin(), siblings.end(), c) == siblings.end())
            siblings.push_back(c);
    return siblings;
}

} // namespace

void SetComponentName(QObject& object, const WideString& name)
{
    const QString text = ToQt(name);
    if (!IsIdentifier(text))
        throw Exception("\"" + WideToUtf8(name) + "\" is not a valid component name");
    if (!text.isEmpty() && object.parent()) {
        // Names are compared without regard to case, so "ok" collides with "OK". The object itself
        // is skipped, which lets it keep its name or change only the case.
        for (const QObject* sibling : object.parent()->children())
            if (sibling != &object && sibling->objectName().compare(text, Qt::CaseInsensitive) == 0)
                throw Exception("A component named " + WideToUtf8(name) + " already exists");
    }
    object.setObjectName(text);
}

std::int32_t CheckCursorId(std::int32_t id)
{
    // Only the low 16 bits count: 65535 is taken as -1, and 65536 as 0, which stands for no cursor
    // of the widget's own.
    const auto cut = static_cast<std::int16_t>(id);
    if (cut != 0 && !FindCursor(cut))
        throw EOleSysError("Unknown cursor id " + std::to_string(cut), E_INVALIDARG);
    return cut;
}

std::int32_t CursorIdOf(const QWidget& widget)
{
    // Without this test a cursor inherited from the parent would be reported as the widget's own.
    if (!widget.testAttribute(Qt::WA_SetCursor))
        return 0;
    const Qt::CursorShape shape = widget.cursor().shape();
    const std::int32_t stored = StoredInt(widget, kCursorKey, 0);
    // Several ids share a shape, so the stored id is preferred while its shape is still the one
    // shown: after setting -17 the answer is -17, not -11, the first row with WaitCursor.
    if (const TCursorRow* row = FindCursor(static_cast<std::int16_t>(stored)); row && row->shape == shape)
        return stored;
    for (const TCursorRow& row : kCursors)
        if (row.shape == shape)
            return row.id;
    // A shape without a row, such as an open hand, reads as 0.
    return 0;
}

void SetCursorId(QWidget& widget, std::int32_t id)
{
    const std::int32_t cut = CheckCursorId(id);
    if (cut == 0)
        widget.unsetCursor();
    else
        widget.setCursor(FindCursor(static_cast<std::int16_t>(cut))->shape);
    // Stored for 0 as well, so that an earlier id does not linger.
    widget.setProperty(kCursorKey, cut);
}

EVxVCLBiDiMode BiDiModeOf(const QObject& object, Qt::LayoutDirection direction)
{
    const auto stored = static_cast<EVxVCLBiDiMode>(StoredInt(object, kBiDiKey, BiDiModebdLeftToRight));
    const bool storedRtl = stored != BiDiModebdLeftToRight;
    // Qt knows two directions but there are more modes, so the stored mode counts only while it
    // agrees with the direction. If the program has since turned a right-to-left widget around,
    // the plain left-to-right mode is returned.
    if (storedRtl == (direction == Qt::RightToLeft))
        return stored;
    return direction == Qt::RightToLeft ? BiDiModebdRightToLeft : BiDiModebdLeftToRight;
}

// Stores the mode but leaves the direction to the caller, who must apply the result; otherwise
// BiDiModeOf sees a mismatch and ignores the stored mode.
Qt::LayoutDirection ApplyBiDiMode(QObject& object, EVxVCLBiDiMode mode)
{
    CheckEnum(mode);
    object.setProperty(kBiDiKey, static_cast<int>(mode));
    return mode == BiDiModebdLeftToRight ? Qt::LeftToRight : Qt::RightToLeft;
}

// The font object stays bound to the widget: reads and writes go to the widget's current font, and
// fail once the widget is gone.
ComPtr<IFont> WidgetFont(QWidget& widget) { return CreateBoundFont(std::make_unique<TWidgetFontTarget>(widget)); }

void SetWidgetFont(QWidget& widget, IFont* font)
{
    if (!font)
        RaiseHResult(E_POINTER);
    // Copies the font's values once; later changes to the passed font do not reach the widget.
    TWidgetFontTarget::ApplyFont(widget, ReadFontDisp(font));
}

bool ParentFontOf(const QWidget& widget) { return !widget.testAttribute(Qt::WA_SetFont); }

void SetParentFont(QWidget& widget, bool parentFont)
{
    if (parentFont) {
        // A default QFont has no property set explicitly, so Qt clears WA_SetFont and the widget
        // inherits its font again.
        widget.setFont(QFont());
        return;
    }
    QFont own = widget.font();
    // Marks every property as set explicitly. The look stays the same, but WA_SetFont turns on and
    // the parent's later font changes no longer come through.
    own.setResolveMask(QFont::AllPropertiesResolved);
    widget.setFont(own);
}

namespace {

// The action a tool bar shows the widget through; none off a tool bar.
QAction* ToolBarActionOf(const QWidget& widget)
{
    // A tool bar controls the visibility of its widgets through their actions, so the action has
    // to be read and changed in place of the widget.
    auto* bar = qobject_cast<QToolBar*>(widget.parentWidget());
    if (!bar)
        return nullptr;
    for (QAction* action : bar->actions())
        if (bar->widgetForAction(action) == &widget)
            return action;
    return nullptr;
}

} // namespace

bool ControlVisible(const QWidget& widget)
{
    if (const QAction* action = ToolBarActionOf(widget))
        return action->isVisible();
    // Tests isHidden, not isVisible, so a control on a form that is not shown yet still counts as
    // visible.
    return !widget.isHidden();
}

void SetControlVisible(QWidget& widget, bool visible)
{
    if (QAction* action = ToolBarActionOf(widget))
        action->setVisible(visible);
    else
        widget.setVisible(visible);
}

// The selection counts as hidden when an unfocused window would paint it in the background colour,
// which is the state SetHideSelection(true) creates.
bool HidesSelection(const QWidget& widget)
{
    const QPalette& p = widget.palette();
    return p.color(QPalette::Inactive, QPalette::Highlight) == p.color(QPalette::Inactive, QPalette::Base);
}

void SetHideSelection(QWidget& widget, bool hide)
{
    QPalette p = widget.palette();
    // Hiding copies the inactive Base and Text over the highlight pair; showing copies the active
    // highlight pair back. With a white base and a blue highlight, the inactive highlight turns
    // white, then blue again.
    const QPalette::ColorGroup from = hide ? QPalette::Inactive : QPalette::Active;
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(from, hide ? QPalette::Base : QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(from, hide ? QPalette::Text : QPalette::HighlightedText));
    widget.setPalette(p);
}

std::int32_t TabOrderOf(QWidget& widget)
{
    const std::vector<QWidget*> siblings = TabSiblings(widget);
    const auto it = std::find(siblings.begin(), siblings.end(), &widget);
    // -1 means that the widget has no parent or is not among the parent's ChildControls.
    return it == siblings.end() ? -1 : static_cast<std::int32_t>(it - siblings.begin());
}

void SetTabOrder(QWidget& widget, std::int32_t order)
{
    std::vector<QWidget*> siblings = TabSiblings(widget);
    if (siblings.empty())
        return;
    std::erase(siblings, &widget);
    // The position counts without the widget itself: moving A to 1 in A, B, C gives B, A, C. After
    // the cut to 16 bits, values below 0 go to the front and values past the end go last.
    const auto at = std::clamp<std::int32_t>(static_cast<std::int16_t>(order), 0,
                                             static_cast<std::int32_t>(siblings.size()));
    siblings.insert(siblings.begin() + at, &widget);
    // Qt does not move a widget behind the last one of its window's chain: a
    // hidden stand-in at the end keeps the siblings off that place meanwhile.
    QWidget standIn(widget.parentWidget());
    // Made after the siblings were collected, so it is not one of them, and it leaves the parent
    // when the function returns.
    standIn.setFocusPolicy(Qt::TabFocus);
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        QWidget::setTabOrder(siblings[i], siblings[i + 1]);
}

std::vector<QWidget*> ChildControls(const QWidget& widget)
{
    std::vector<QWidget*> controls;
    // Windows such as dialogs owned by the widget, and children marked with kFormPartKey, are left
    // out. Control indexes and tab positions both rest on this selection.
    for (QObject* child : widget.children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow() && !w->property(kFormPartKey).toBool())
            controls.push_back(w);
    return controls;
}

namespace {

constexpr std::int32_t kDefaultColor = 0x20000000;

void ResetRole(QWidget& widget, QPalette::ColorRole role)
{
    QPalette palette = widget.palette();
    // A widget without a parent takes the colour from the application's palette for its class.
    const QPalette inherited = widget.parentWidget() ? widget.parentWidget()->palette() : QApplication::palette(&widget);
    palette.setColor(role, inherited.color(role));
    widget.setPalette(palette);
}

} // namespace

// Answers from the stored value, not the palette, so a value that SetColor turned into an
// inherited colour still reads back as it was set.
std::int32_t ColorOf(const QObject& object, std::int32_t defaultColor)
{
    return StoredInt(object, "vcl.Color", defaultColor);
}

void SetColor(QWidget& widget, QPalette::ColorRole role, std::int32_t color)
{
    const auto bits = static_cast<std::uint32_t>(color);
    // With a zero top byte the value is a plain colour with red in the lowest byte: 0x0000FF is
    // red, 0xFF0000 is blue.
    if ((bits & 0xFF000000u) == 0) {
        QPalette palette = widget.palette();
        palette.setColor(role, QColor(int(bits & 0xFF), int((bits >> 8) & 0xFF), int((bits >> 16) & 0xFF)));
        widget.setPalette(palette);
        // Qt fills a child's background with its Window colour only when this flag is on.
        widget.setAutoFillBackground(role == QPalette::Window);
    } else if (((bits & 0xFFFFFF00u) == 0xFF000000u && (bits & 0xFF) <= 30) || color == kDefaultColor) {
        // Values from 0xFF000000 to 0xFF00001E and kDefaultColor are accepted and stored, but show
        // the inherited colour.
        ResetRole(widget, role);
    } else {
        throw EOleSysError("The value " + std::to_string(color) + " is no colour", E_INVALIDARG);
    }
    widget.setProperty("vcl.Color", color);
    widget.setProperty("vcl.ParentColor", VARIANT_FALSE);
}

void SetParentColor(QWidget& widget, QPalette::ColorRole role, bool parentColor)
{
    if (parentColor) {
        ResetRole(widget, role);
        // An invalid QVariant removes the property, so ColorOf returns its caller's default again.
        // Turning the parent colour off changes the flag alone and keeps the present colour.
        widget.setProperty("vcl.Color", QVariant());
    }
    widget.setProperty("vcl.ParentColor", static_cast<std::int32_t>(ToBOOL(parentColor)));
}

ComPtr<IVxVCLPopupMenu> PopupMenuWrapper(QObject* menu) { return WrapperOf<IVxVCLPopupMenu>(menu); }

ComPtr<IVxVCLControl> DirectControlWrapper(QWidget& parent, std::int32_t index)
{
    const std::vector<QWidget*> children = ChildControls(parent);
    if (index < 0 || index >= static_cast<std::int32_t>(children.size()))
        throw Exception("Control index out of bounds (" + std::to_string(index) + ")");
    // Bypasses the factory: two calls with the same index give two wrappers, each with its own ID
    // and sinks. The factory does not orphan them; their weak pointer tells them that the control
    // is gone.
    return MakeCom<TVxVCLControl>(children[static_cast<std::size_t>(index)]);
}

HRESULT TVxVCLWinControl::Get_Controls(std::int32_t valIndex, IVxVCLControl** result)
{
    if (!result)
        return E_POINTER;
    *result = nullptr;
    // Detach passes the reference to the caller, who must release it. When the index is out of
    // range, the result stays null.
    return With([&](QWidget& w) { *result = DirectControlWrapper(w, valIndex).Detach(); });
}

} // namespace vx::host
