// Main thread only.
#include "kelvo/smiley/SmileyAddForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/faces/SmileyLookup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <memory>
#include <utility>

namespace vx::host {

namespace {

// The only pack the picker shows.
const char* const kPack = "Default";

// Shows a pack's pictures over a drawn grid in one shared tool window and hands the clicked one to
// the composer that opened it. InstallSmileyPicker registers ShowSmileys, which sets both
// callbacks anew at each showing. A click goes from eventFilter through PictureClicked to
// OnSmileyChosen; hiding ends in hideEvent, which stops the timer and fires OnHide. A picture's
// "Tag" is both its index in FList and its place in the grid, so Reload rebuilds labels and list
// together.
std::unique_ptr<TfrmSmileyAdd>& Picker()
{
    static std::unique_ptr<TfrmSmileyAdd> picker;
    return picker;
}

bool ShowPictures()
{
    // Without a configuration, pictures count as switched on.
    TVxConfigData* config = GlobalConfigData();
    return !config || config->Get(config->UserStore(), Con_User_ShowPicture);
}

} // namespace

// ---- grid ------------------------------------------------------------------------

TVxSmileyGrid::TVxSmileyGrid(QWidget* owner) : QWidget(owner)
{
    setObjectName(QStringLiteral("grdSmileyAdd"));
}

void TVxSmileyGrid::SetGrid(int columns, int rows, int columnWidth, int rowHeight)
{
    FColumns = columns;
    FRows = rows;
    FColumnWidth = columnWidth;
    FRowHeight = rowHeight;
    // Back to the first cell, as the old position may lie outside a smaller grid.
    FCol = FRow = 0;
    const int line = GridLineWidth();
    // One line before each column and row and one after the last: 8 columns of 30 give 240 + 9 =
    // 249 pixels, 6 rows of 25 give 150 + 7 = 157.
    resize(columns * columnWidth + (columns + 1) * line, rows * rowHeight + (rows + 1) * line);
    update();
}

QRect TVxSmileyGrid::CellRect(int column, int row) const
{
    const int line = GridLineWidth();
    // With columns 30 wide, column 2 starts at 1 + 2 * 31 = 63.
    return {line + column * (FColumnWidth + line), line + row * (FRowHeight + line), FColumnWidth, FRowHeight};
}

void TVxSmileyGrid::SetCurrent(int column, int row)
{
    // Called on every mouse move over a picture, so an unchanged cell costs no repaint.
    if (column == FCol && row == FRow)
        return;
    FCol = column;
    FRow = row;
    update();
}

void TVxSmileyGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    const int line = GridLineWidth();
    // The <= draws the closing line too: for 8 columns of 30 it falls at x = 248, the last pixel
    // of 249.
    for (int c = 0; c <= FColumns; ++c) {
        const int x = c * (FColumnWidth + line);
        painter.drawLine(x, 0, x, height() - 1);
    }
    for (int r = 0; r <= FRows; ++r) {
        const int y = r * (FRowHeight + line);
        painter.drawLine(0, y, width() - 1, y);
    }
    // Child labels are painted after their parent, so the highlight lies behind the picture.
    painter.fillRect(CellRect(FCol, FRow), palette().highlight());
}

// ---- picker ----------------------------------------------------------------------

TfrmSmileyAdd::TfrmSmileyAdd(QWidget* owner) : TVxStandAloneEventForm(owner)
{
    setObjectName(QStringLiteral("frmSmileyAdd"));
    // No border and no task-bar button.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    grdSmileyAdd = new TVxSmileyGrid(this);
    grdSmileyAdd->move(0, 0);
    setFixedSize(250, 158);
    CtrlHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); };
    timCheckAcitveForm.setObjectName(QStringLiteral("timCheckAcitveForm"));
    timCheckAcitveForm.setInterval(100);
    connect(&timCheckAcitveForm, &QTimer::timeout, this, [this] { CheckActive(); });
    FConfigHook = HookEvent(kAfterChangeEvent);
    Reload();
}

TfrmSmileyAdd::~TfrmSmileyAdd()
{
    OnHide = nullptr; // the composer that set it may be gone
    UnHookEvent(FConfigHook);
}

void TfrmSmileyAdd::Reload()
{
    // Deleting a label also takes it out of the grid's children, so the grid will not free it
    // again.
    for (QLabel* picture : FPictures)
        delete picture;
    FPictures.clear();
    // Returns before LoadPack: FList keeps the pack loaded earlier, and file look-ups through
    // List() still answer from it.
    if (!ShowPictures()) {
        grdSmileyAdd->update();
        return;
    }
    FList.LoadPack(kPack);
    // A pack without a grid keeps the picker's own.
    const bool grid = FList.Column() > 0 && FList.Row() > 0 && FList.Width() > 0 && FList.Height() > 0;
    // All four values are replaced together. An index that broke off after the width must not mix
    // its own size with default counts.
    grdSmileyAdd->SetGrid(grid ? FList.Column() : 8, grid ? FList.Row() : 6, grid ? FList.Width() : 30,
                          grid ? FList.Height() : 25);
    setFixedSize(grdSmileyAdd->size());
    const int columns = grdSmileyAdd->ColCount();
    for (int i = 0; i < FList.GetCount(); ++i) {
        const TVxSmileyItem& item = FList.GetItem(i);
        auto* picture = new QLabel(grdSmileyAdd);
        picture->setAlignment(Qt::AlignCenter);
        picture->setScaledContents(false);
        picture->setProperty("Tag", i);
        SetOutsideToolTip(*picture, QString::fromStdU16String(item.Explain));
        // Filled row by row: with 8 columns, index 10 lands in column 2, row 1.
        picture->setGeometry(grdSmileyAdd->CellRect(i % columns, i / columns));
        picture->setPixmap(QPixmap(QString::fromStdString(item.FullPath)));
        // Without tracking, moves would arrive only while a button is pressed, and the highlight
        // would not follow the mouse.
        picture->setMouseTracking(true);
        picture->installEventFilter(this);
        // A child added to a parent already on screen stays hidden until shown explicitly.
        picture->show();
        FPictures.push_back(picture);
    }
}

void TfrmSmileyAdd::HidePicker()
{
    if (isVisible())
        hide();
}

bool TfrmSmileyAdd::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant&, Variant*)
{
    if (HookHandle == FConfigHook && wParam.IsString()) {
        const WideString key = wParam.ToString();
        if (WideSameText(key, Con_User_SmileyAddPath) || WideSameText(key, Con_User_ShowPicture.Key))
            Reload();
    }
    return false;
}

bool TfrmSmileyAdd::event(QEvent* e)
{
    // Started by activation rather than by show(), so CheckActive cannot hide a picker still
    // waiting to become active.
    if (e->type() == QEvent::WindowActivate)
        timCheckAcitveForm.start();
    return TVxStandAloneEventForm::event(e);
}

void TfrmSmileyAdd::CheckActive()
{
    // A click elsewhere took the activation: the picker goes, unless Ctrl is
    // held to pick on after the moment elsewhere.
    if (!CtrlHeld() && isVisible() && !isActiveWindow()) {
        // While Ctrl is held the timer keeps running, so letting go of it elsewhere hides the
        // picker at the next tick, within about 100 ms.
        timCheckAcitveForm.stop();
        HidePicker();
    }
}

bool TfrmSmileyAdd::eventFilter(QObject* watched, QEvent* e)
{
    auto* picture = qobject_cast<QLabel*>(watched);
    if (!picture || picture->parent() != grdSmileyAdd)
        return TVxStandAloneEventForm::eventFilter(watched, e);
    const int tag = picture->property("Tag").toInt();
    const int columns = grdSmileyAdd->ColCount();
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter) {
        grdSmileyAdd->SetCurrent(tag % columns, tag / columns);
    } else if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        return true; // the release over the same picture is the click
    } else if (e->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
               picture->rect().contains(static_cast<QMouseEvent*>(e)->position().toPoint())) {
        // The handler may destroy the picker, so nothing of this object is touched after the call.
        PictureClicked(tag);
        return true;
    }
    return TVxStandAloneEventForm::eventFilter(watched, e);
}

void TfrmSmileyAdd::PictureClicked(int index)
{
    if (index < 0 || index >= FList.GetCount())
        return;
    // OnSmileyChosen is foreign code that may free the picker; the guarded pointer tells whether
    // it is still there to hide.
    QPointer<TfrmSmileyAdd> self(this);
    if (OnSmileyChosen)
        OnSmileyChosen(*this, FList.GetItem(index));
    if (self && !CtrlHeld())
        HidePicker();
}

void TfrmSmileyAdd::hideEvent(QHideEvent* e)
{
    timCheckAcitveForm.stop();
    // The key release may go to another window once this one is hidden, so the flag is dropped
    // here for the next showing.
    SetTopmost(false);
    TVxStandAloneEventForm::hideEvent(e);
    // Set anew by each composer that shows the picker.
    if (const auto onHide = std::exchange(OnHide, nullptr))
        onHide();
}

void TfrmSmileyAdd::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        HidePicker();
        return;
    }
    // The key is tested as well, since the modifiers reported with the press of Ctrl itself may
    // not include it yet.
    if (e->modifiers().testFlag(Qt::ControlModifier) || e->key() == Qt::Key_Control)
        SetTopmost(true);
    TVxStandAloneEventForm::keyPressEvent(e);
}

void TfrmSmileyAdd::keyReleaseEvent(QKeyEvent* e)
{
    // The release of any key ends it, not only that of Ctrl; the next press with Ctrl held sets it
    // again.
    SetTopmost(false);
    TVxStandAloneEventForm::keyReleaseEvent(e);
}

// Does nothing before the native window exists or when the flag already has the wanted value.
void TfrmSmileyAdd::SetTopmost(bool on)
{
    // Through the native window, so the change neither re-creates nor hides it.
    if (QWindow* window = windowHandle(); window && window->flags().testFlag(Qt::WindowStaysOnTopHint) != on)
        window->setFlag(Qt::WindowStaysOnTopHint, on);
}

// ---- the one picker --------------------------------------------------------------

TfrmSmileyAdd* GetSmileyAddForm()
{
    if (!Picker())
        Picker() = std::make_unique<TfrmSmileyAdd>();
    return Picker().get();
}

TfrmSmileyAdd* FindSmileyAddForm() { return Picker().get(); }

void HideSmileyForm()
{
    if (Picker())
        Picker()->HidePicker();
}

void FreeSmileyAddForm() { Picker().reset(); }

namespace {

// Above the button, or below it when there is no room above the mouse; from
// the button's left edge, or ending there when the picker would leave the screen.
QPoint PickerPlace(const QWidget& button, const QSize& picker)
{
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = button.screen();
    // QRect::right() is the last pixel inside, hence the + 1. Without a screen the width is 0,
    // which makes the picker end at the button's left edge.
    const int screenWidth = screen ? screen->geometry().right() + 1 : 0;
    // The mouse decides the side, the button the exact place. For a picker 157 high, a mouse at y
    // = 100 gives 100 - 157 < 0, so it opens below; at y = 600 its bottom meets the button's top.
    const int y = cursor.y() - picker.height() < 0 ? button.height() : -picker.height();
    const QPoint topLeft = button.mapToGlobal(QPoint(0, y));
    // On a screen ending at 1920, a mouse at 1800 and a picker 249 wide reach 2049, so the picker
    // moves left by its own width.
    const int x = cursor.x() + picker.width() > screenWidth ? topLeft.x() - picker.width() : topLeft.x();
    return {x, topLeft.y()};
}

void ShowSmileys(TfrmSend& composer, QWidget* button, bool show)
{
    if (!show) {
        HideSmileyForm(); // never makes a picker
        return;
    }
    TfrmSmileyAdd* picker = GetSmileyAddForm();
    // Open for another composer: that one's button comes up first.
    picker->HidePicker();
    // The picker can outlive composer and button, so the callbacks hold guarded pointers instead
    // of references.
    QPointer<TfrmSend> owner(&composer);
    QPointer<QWidget> smileyButton(button);
    // Must follow the HidePicker call above: hiding runs the former composer's OnHide, which
    // clears OnSmileyChosen and would wipe a handler set earlier.
    picker->OnSmileyChosen = [owner](TfrmSmileyAdd&, const TVxSmileyItem& item) {
        if (owner)
            owner->InsertPicture(Utf8ToWide(item.FileName), u"smiley");
    };
    // The plain picker pointer is sound because the picker owns this callback. A button already
    // gone yields null in the cast and is skipped.
    picker->OnHide = [picker, smileyButton] {
        picker->OnSmileyChosen = nullptr;
        if (auto* tool = qobject_cast<QAbstractButton*>(smileyButton.data()))
            tool->setChecked(false);
    };
    // Placed before it is shown, so it does not appear at its former position first.
    picker->move(PickerPlace(*button, picker->size()));
    picker->show();
    picker->raise();
    // Activation is what starts the timer that later hides the picker when the user turns
    // elsewhere.
    picker->activateWindow();
}

} // namespace

void InstallSmileyPicker()
{
    // Takes the current set, changes one entry and stores it back, so the other services stay as
    // installed.
    TVxComposerServices services = ComposerServices();
    services.ShowSmileys = &ShowSmileys;
    SetComposerServices(std::move(services));
    // Asks Picker() rather than GetSmileyAddForm, so a look-up never creates the window; until one
    // exists each name gives an empty path.
    SetSmileyFileLookup([](const WideString& name) {
        return Picker() ? Picker()->List().GetFilePath(WideToUtf8(name)) : std::string();
    });
}

} // namespace vx::host
