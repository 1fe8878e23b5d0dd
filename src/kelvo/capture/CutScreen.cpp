// The capture window and its entry. The screen is taken with
// QScreen::grabWindow on X11 only; elsewhere one notice says why there is
// no capture. Main thread only.
#include "kelvo/capture/CutScreen.h"

#include "Components/VxComponent/VxPlainControls.h"
#include "VxCommon/VxDebug.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/capture/ScreenImage.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx::host {

// Lets the user cut a piece out of a still picture of the screen and puts it in the custom-face
// store, whose name for it is returned to the chat code. ShowCutScreen grabs the screen, runs
// TfrmCutScreen over it as a dialog, and stores the picture once that dialog is accepted. Inside
// the form, ScreenImage handles selecting and drawing and reports through its callbacks, while the
// form places the panels and the text box around the selection. CutScreen ends the dialog with a
// picture and QuitScreen ends it without one. CutScreenForm points to the open form, so a second
// capture is refused and CloseCutScreen can end the first.
TfrmCutScreen* CutScreenForm = nullptr;

namespace {

constexpr int kColorPanelWidth = 264;
constexpr int kFontPanelWidth = 82;
constexpr int kSwatch = 13;

// The capture takes the primary screen alone, also where there are more.
QRect PrimaryScreenGeometry()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen at all a fixed rectangle stands in, so the constructor and CheckTop still
    // have a size to work with.
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The white box the user types a text into, outlined dash-dot.
class TTextBoxPanel : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(QPen(Qt::black, 1, Qt::DashDotLine));
        // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size,
        // so without the adjustment both would fall outside the widget and be clipped.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

QToolButton* MakeButton(QWidget* parent, const char* name, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    // A button that took the focus would also take the keys: Space would press it instead of
    // reaching HandleKey, and a click on a swatch would pull the caret out of the text box.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The order is shared with two other places: entry i gets names[i] in the constructor and column i
// % 8, row i / 8 in ToolClick. Entry 10, for example, is pure red, is named "Red" and stands third
// in the second row. Reorder the colours and the names together.
const std::array<QColor, 16>& TfrmCutScreen::SwatchColors()
{
    static const std::array<QColor, 16> colors{
        QColor(0x00, 0x00, 0x00), QColor(0x80, 0x80, 0x80), QColor(0x80, 0x00, 0x00), QColor(0x80, 0x80, 0x00),
        QColor(0x00, 0x80, 0x00), QColor(0x00, 0x00, 0x80), QColor(0x80, 0x00, 0x80), QColor(0x00, 0x80, 0x80),
        QColor(0xFF, 0xFF, 0xFF), QColor(0xC0, 0xC0, 0xC0), QColor(0xFF, 0x00, 0x00), QColor(0xFF, 0xFF, 0x00),
        QColor(0x00, 0xFF, 0x00), QColor(0x00, 0x00, 0xFF), QColor(0xFF, 0x00, 0xFF), QColor(0xA6, 0xCA, 0xF0)};
    return colors;
}

TfrmCutScreen::TfrmCutScreen(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName("frmCutScreen");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    const QRect screen = PrimaryScreenGeometry();
    setGeometry(screen);

    ScreenImage = new TVxScreenImage(this);
    ScreenImage->setGeometry(0, 0, screen.width(), screen.height());
    ScreenImage->AreaWidth = screen.width();
    ScreenImage->AreaHeight = screen.height();
    ScreenImage->SetSelection(kNoSelection, TVxScreenImage::fsHandles);
    ScreenImage->lower();

    PnlInfo = new QFrame(this);
    PnlInfo->setObjectName("PnlInfo");
    PnlInfo->setFrameShape(QFrame::Box);
    PnlInfo->setAutoFillBackground(true);
    auto* infoLayout = new QVBoxLayout(PnlInfo);
    for (const char* text : {"Hold down the left mouse, range of options", "Click the right mouse, exit Screen",
                             "Enter ESC key can close Screen form"})
        infoLayout->addWidget(new QLabel(text, PnlInfo));
    PnlInfo->adjustSize();
    PnlInfo->move(8, 8);
    // eventFilter needs the notice's Enter events to move it out of the mouse's way.
    PnlInfo->installEventFilter(this);

    pnlToolBar = new QFrame(this);
    pnlToolBar->setObjectName("pnlToolBar");
    pnlToolBar->setFrameShape(QFrame::Box);
    pnlToolBar->setAutoFillBackground(true);
    pnlToolBar->resize(217, 25);
    btnDrawRectangle = MakeButton(pnlToolBar, "btnDrawRectangle", "draw rectangle");
    btnDrawRectangle->setText(QString(QChar(0x25A1)));
    btnDrawEllipse = MakeButton(pnlToolBar, "btnDrawEllipse", "draw ellipse");
    btnDrawEllipse->setText(QString(QChar(0x25CB)));
    btnDrawText = MakeButton(pnlToolBar, "btnDrawText", "draw text");
    btnDrawText->setText("A");
    btnDrawArrow = MakeButton(pnlToolBar, "btnDrawArrow", "draw arrow");
    btnDrawArrow->setText(QString(QChar(0x2197)));
    btnCancelDraw = MakeButton(pnlToolBar, "btnCancelDraw", "delete last draw");
    btnCancelDraw->setText(QString(QChar(0x21B6)));
    btnSave = MakeButton(pnlToolBar, "btnSave", "save");
    btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    btnExit = MakeButton(pnlToolBar, "btnExit", "exit");
    btnExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    btnCutScreen = MakeButton(pnlToolBar, "btnCutScreen", "cut screen");
    btnCutScreen->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    // Eight buttons 25 wide at a step of 27 start at 1, 28 and so on up to 190, so the last one
    // ends at 215 inside the bar's 217. Another button needs a wider bar.
    int x = 1;
    for (QToolButton* b : {btnDrawRectangle, btnDrawEllipse, btnDrawText, btnDrawArrow, btnCancelDraw, btnSave,
                           btnExit, btnCutScreen}) {
        b->setGeometry(x, 1, 25, 23);
        x += 27;
    }
    pnlToolBar->hide();

    pnlColor = new QFrame(this);
    pnlColor->setObjectName("pnlColor");
    pnlColor->setFrameShape(QFrame::Box);
    pnlColor->setAutoFillBackground(true);
    pnlColor->resize(kColorPanelWidth, 34);
    pnlFont = new QFrame(pnlColor);
    pnlFont->setObjectName("pnlFont");
    pnlFont->setGeometry(0, 0, kFontPanelWidth, 34);
    cmbFontSize = new QComboBox(pnlFont);
    cmbFontSize->setObjectName("cmbFontSize");
    cmbFontSize->addItems({"8", "9", "10", "11", "12", "14", "16", "18", "20"});
    cmbFontSize->setFocusPolicy(Qt::NoFocus);
    cmbFontSize->setGeometry(4, 5, kFontPanelWidth - 8, 24);
    btnSolidOrClear = MakeButton(pnlColor, "btnSolidOrClear", "brush style is clear");
    btnSolidOrClear->setCheckable(true);
    btnSolidOrClear->setText(QString(QChar(0x25A7)));
    static const char* const names[] = {"Black", "Gray",  "Maroon", "Olive", "Green", "Navy",    "Purple", "Teal",
                                        "White", "Silver", "Red",   "Yellow", "Lime", "Blue", "Fuchsia", "SkyBlue"};
    for (std::size_t i = 0; i < ColorButtons.size(); ++i) {
        const QColor color = SwatchColors()[i];
        auto* swatch = MakeButton(pnlColor, "", QString(names[i]) + " color");
        swatch->setObjectName(QString("btnColor") + names[i]);
        swatch->setAutoRaise(false);
        swatch->setStyleSheet(QString("QToolButton { background: %1; border: 1px solid gray; }").arg(color.name()));
        // The colour is captured by value, because the loop's variable is gone by the time the
        // swatch is clicked.
        connect(swatch, &QToolButton::clicked, this, [this, color] { ColorClick(color); });
        ColorButtons[i] = swatch;
    }
    pnlGraphColor = new QFrame(pnlColor);
    pnlGraphColor->setObjectName("pnlGraphColor");
    pnlGraphColor->setFrameShape(QFrame::Box);
    pnlGraphColor->setAutoFillBackground(true);
    pnlColor->hide();

    pnlText = new TTextBoxPanel(this);
    pnlText->setObjectName("pnlText");
    memText = new TVxMemo(pnlText);
    memText->setObjectName("memText");
    memText->setFrameShape(QFrame::NoFrame);
    memText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memText->document()->setDocumentMargin(0);
    memText->setStyleSheet("background: transparent;");
    memText->installEventFilter(this);
    pnlText->hide();
    // This runs before the signal is connected, so the handler below does not hear it. That is why
    // the memo's font is set to 12 by hand further down; the two numbers must agree.
    cmbFontSize->setCurrentText("12");
    connect(cmbFontSize, &QComboBox::currentTextChanged, this, [this](const QString& size) {
        QFont font = memText->font();
        font.setPointSize(size.toInt());
        memText->setFont(font);
    });
    QFont font = memText->font();
    font.setPointSize(12);
    memText->setFont(font);
    // Brings the preview square, the memo's text and ScreenImage to the starting colour in one go.
    // It has to come after all three are created, since ColorClick uses each of them.
    ColorClick(FColor);

    ScreenImage->OnRect = [this](TVxScreenImage*, const TCaptureRect& rect) { ScreenRect(rect); };
    ScreenImage->OnChangeRect = [this](TVxScreenImage*, const TCaptureRect&) { ScreenChangeRect(); };
    ScreenImage->OnEditShow = [this](TVxScreenImage*, const TCaptureRect& rect) { EditShow(rect); };
    ScreenImage->OnEditHide = [this](TVxScreenImage*, QString& text, QFont& f, QColor& color, TCaptureRect& rect) {
        EditHide(text, f, color, rect);
    };
    ScreenImage->OnFinish = [this](TVxScreenImage*, bool isCancel) { Finish(isCancel); };

    const std::pair<QToolButton*, int> tools[] = {
        {btnDrawRectangle, 1}, {btnDrawEllipse, 2}, {btnDrawText, 3}, {btnDrawArrow, 4}};
    // The init captures copy the pair into plain variables, because a lambda cannot capture a
    // structured binding by name before C++20. The tag is the tool number handed to SetDrawTool,
    // and 3, the text tool, also decides whether the font panel shows.
    for (const auto& [button, tag] : tools)
        connect(button, &QToolButton::clicked, this, [this, b = button, t = tag] { ToolClick(b, t); });
    connect(btnSolidOrClear, &QToolButton::clicked, this, [this] {
        SolidFill = !SolidFill;
        // A checkable button has already toggled itself when clicked arrives; setting it from
        // SolidFill makes the look follow the member that ToolClick passes on.
        btnSolidOrClear->setChecked(SolidFill);
        btnSolidOrClear->setToolTip(SolidFill ? "brush style is solid" : "brush style is clear");
        ScreenImage->ToggleFill();
    });
    connect(btnCancelDraw, &QToolButton::clicked, this, [this] { CancelDrawClick(); });
    connect(btnSave, &QToolButton::clicked, this, [this] { SaveClick(); });
    connect(btnExit, &QToolButton::clicked, this, [this] { QuitScreen(); });
    connect(btnCutScreen, &QToolButton::clicked, this, [this] { CutScreen(); });

    timCheckTop.setInterval(1000);
    connect(&timCheckTop, &QTimer::timeout, this, [this] { CheckTop(); });
}

TfrmCutScreen::~TfrmCutScreen()
{
    // The pointer is cleared here and not in QuitScreen, so it stays set until the form is really
    // gone, and a form that is not the registered one leaves it alone.
    if (CutScreenForm == this)
        CutScreenForm = nullptr;
}

void TfrmCutScreen::CaptureWindow(QImage& bitmap, QWidget* window)
{
    // The window's own screen is preferred; a null window means the whole primary screen. With no
    // screen the result is a null image, which ShowCutScreen tests for.
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        bitmap = QImage();
        return;
    }
    const QPixmap grabbed = window ? screen->grabWindow(window->winId()) : screen->grabWindow(0);
    bitmap = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    // With a ratio of 1 the image is drawn and copied by its own pixels, whatever scale the screen
    // reported.
    bitmap.setDevicePixelRatio(1.0);
}

void TfrmCutScreen::SetScreenBitmap(const QImage& bitmap) { ScreenImage->SetPicture(bitmap); }

void TfrmCutScreen::ScreenRect(const TCaptureRect& rect)
{
    // The bar sits under the selection, right edges aligned: for a selection ending at 800, 600
    // the 217-wide bar goes to 583, 603.
    pnlToolBar->move(rect.Right - pnlToolBar->width(), rect.Bottom + 3);
    pnlToolBar->show();
    pnlToolBar->raise();
    SelectedRect = rect;
    const QRect info = PnlInfo->geometry();
    const auto insideX = [&](int x) { return x > rect.Left && x < rect.Right; };
    const auto insideY = [&](int y) { return y > rect.Top && y < rect.Bottom; };
    // True when at least one corner of the notice lies strictly inside the selection; the notice
    // is then hidden so that it does not stand over the chosen area, and shown again when the next
    // selection leaves its corners free.
    const bool covered = (insideX(info.left()) || insideX(info.left() + info.width())) &&
                         (insideY(info.top()) || insideY(info.top() + info.height()));
    PnlInfo->setVisible(!covered);
}

void TfrmCutScreen::ScreenChangeRect()
{
    pnlToolBar->hide();
    pnlColor->hide();
    PnlInfo->show();
}

void TfrmCutScreen::ToolClick(QToolButton* button, int tag)
{
    // The tool is set before the panel is looked at, so a second click on the same button folds
    // the panel away but leaves the tool chosen.
    ScreenImage->SetDrawTool(static_cast<std::uint8_t>(tag), FColor, SolidFill);
    if (pnlColor->isVisible() && FColorOpener == button) {
        pnlColor->hide();
        return;
    }
    const bool withFont = tag == 3;
    // Without the font panel everything moves 82 to the left and the panel shrinks to match: 264
    // wide for text, 182 for the other tools.
    const int width = withFont ? kColorPanelWidth : kColorPanelWidth - kFontPanelWidth;
    const int shift = withFont ? kFontPanelWidth : 0;
    pnlFont->setVisible(withFont);
    btnSolidOrClear->setGeometry(shift + 2, 5, 24, 24);
    // Two rows of eight at a step of 15. With shift 0, swatch 10 is in column 2, row 1, and lands
    // at 60, 18. The preview square then starts at 152 and ends at 180, inside the 182-wide panel.
    for (std::size_t i = 0; i < ColorButtons.size(); ++i)
        ColorButtons[i]->setGeometry(shift + 30 + static_cast<int>(i % 8) * (kSwatch + 2),
                                     3 + static_cast<int>(i / 8) * (kSwatch + 2), kSwatch, kSwatch);
    pnlGraphColor->setGeometry(shift + 30 + 8 * (kSwatch + 2) + 2, 3, 28, 28);
    pnlColor->resize(width, 34);
    const QRect bar = pnlToolBar->geometry();
    pnlColor->move(bar.left() + bar.width() - width, bar.top() + bar.height() + 2);
    pnlColor->show();
    pnlColor->raise();
    FColorOpener = button;
}

void TfrmCutScreen::ColorClick(const QColor& color)
{
    FColor = color;
    pnlGraphColor->setStyleSheet(QString("QFrame#pnlGraphColor { background: %1; }").arg(color.name()));
    QPalette palette = memText->palette();
    palette.setColor(QPalette::Text, color);
    memText->setPalette(palette);
    ScreenImage->SetDrawColor(color);
}

void TfrmCutScreen::EditShow(const TCaptureRect& rect)
{
    pnlText->setGeometry(rect.Left, rect.Top, rect.Width(), rect.Height());
    // One pixel is left free on each side for the dash-dot outline, so a 100 by 40 box holds a 98
    // by 38 memo. The lower bound keeps a box under two pixels from giving a negative size.
    memText->setGeometry(1, 1, std::max(0, rect.Width() - 2), std::max(0, rect.Height() - 2));
    memText->clear();
    QPalette palette = memText->palette();
    palette.setColor(QPalette::Text, FColor);
    memText->setPalette(palette);
    QFont font = memText->font();
    font.setPointSize(cmbFontSize->currentText().toInt());
    memText->setFont(font);
    pnlText->show();
    pnlText->raise();
    memText->setFocus(Qt::OtherFocusReason);
}

void TfrmCutScreen::EditHide(QString& text, QFont& font, QColor& color, TCaptureRect& rect)
{
    // With no text box open the empty text is the whole answer; font, colour and rectangle keep
    // the caller's values.
    if (!pnlText->isVisible()) {
        text.clear();
        return;
    }
    text = memText->toPlainText().split(u'\n').join(QStringLiteral("\r\n"));
    font = memText->font();
    color = memText->palette().color(QPalette::Text);
    const QRect box = pnlText->geometry();
    // TCaptureRect's right and bottom lie one past the last pixel, whereas QRect::right() is the
    // last pixel itself. They are therefore computed: left 100 and width 50 give 150, not 149.
    rect = {box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
    memText->clear();
    pnlText->hide();
}

void TfrmCutScreen::Finish(bool isCancel)
{
    if (!isCancel) {
        CutScreen();
        return;
    }
    // A cancel first takes back drawings, one at a time, and closes the window when
    // UndoLastDrawing finds none left. CancelDrawClick starts the same way but then just hides the
    // panels.
    if (!ScreenImage->UndoLastDrawing())
        QuitScreen();
}

void TfrmCutScreen::CancelDrawClick()
{
    if (!ScreenImage->UndoLastDrawing())
        HidePanels();
}

void TfrmCutScreen::HidePanels()
{
    pnlToolBar->hide();
    pnlColor->hide();
}

void TfrmCutScreen::CutScreen()
{
    // Before a selection was made there is nothing to cut: the key is ignored.
    const TCaptureRect selection = ScreenImage->Selection();
    // Finish, the tool button and the keys all end up here, some of them possibly before an area
    // exists. Returning without accept() keeps the window open.
    if (ScreenImage->Mode() == TVxScreenImage::smIdle || ScreenImage->Mode() == TVxScreenImage::smSelecting ||
        selection.Width() <= 0 || selection.Height() <= 0)
        return;
    SelectedRect = selection;
    QImage bitmap(SelectedRect.Width(), SelectedRect.Height(), QImage::Format_RGB32);
    bitmap.fill(Qt::white);
    // The pixels have to be copied before ClearSelection, and FPicture set before accept(),
    // because ShowCutScreen reads the picture as soon as the dialog returns.
    ScreenImage->CopySelection(bitmap, bitmap.width(), bitmap.height());
    FPicture = bitmap;
    ScreenImage->ClearSelection();
    HidePanels();
    accept();
}

// The way out without a picture, shared by Escape, the exit button, CloseCutScreen and a finished
// save. Rejecting makes ShowCutScreen return an empty name, so a capture saved to a file is not
// put into the store as well.
void TfrmCutScreen::QuitScreen()
{
    ScreenImage->ClearSelection();
    HidePanels();
    pnlText->hide();
    reject();
}

void TfrmCutScreen::SaveClick()
{
    const TCaptureRect selection = ScreenImage->Selection();
    if (selection.Width() <= 0 || selection.Height() <= 0)
        return;
    // CheckTop raises this window once a second and would lift it over the file dialog. The timer
    // starts again only on the failure path, where the window stays open.
    timCheckTop.stop();
    std::string fileName;
    if (TmodSkin* skin = modSkin())
        fileName = skin->AskSavePictureFileName("bmp");
    else
        fileName = QFileDialog::getSaveFileName(this, {}, {}, "*.bmp").toStdString();
    // An empty name means the user dismissed the file dialog; nothing is written, but the capture
    // still ends through QuitScreen below.
    if (!fileName.empty()) {
        QImage bitmap(selection.Width(), selection.Height(), QImage::Format_RGB32);
        ScreenImage->CopySelection(bitmap, bitmap.width(), bitmap.height());
        if (!bitmap.save(QString::fromStdString(fileName), "BMP")) {
            // The window stays open so the user can try another place.
            ShowMessageBox(AppName, TranslateText(u"Cannot create file") + u" \"" + Utf8ToWide(fileName) + u"\"", 1);
            timCheckTop.start();
            return;
        }
    }
    QuitScreen();
}

void TfrmCutScreen::CheckTop()
{
    // Repeated each second, so the window also follows a change in the primary screen's geometry
    // while it is open.
    setGeometry(PrimaryScreenGeometry());
    raise();
}

// Returns whether the key was used up. keyPressEvent passes the others to the base form, and
// eventFilter lets them go on to the memo.
bool TfrmCutScreen::HandleKey(int key)
{
    switch (key) {
    case Qt::Key_Escape:
        QuitScreen();
        return true;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        CutScreen();
        return true;
    default:
        return false;
    }
}

void TfrmCutScreen::keyPressEvent(QKeyEvent* event)
{
    if (!HandleKey(event->key()))
        TVxStandAloneForm::keyPressEvent(event);
}

bool TfrmCutScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == memText && event->type() == QEvent::KeyPress)
        return HandleKey(static_cast<QKeyEvent*>(event)->key());
    if (watched == PnlInfo && event->type() == QEvent::Enter) {
        // The notice jumps aside from the mouse, left to right and back.
        const int right = width() - PnlInfo->width() - 8;
        // Toggles between x = 8 and the mirrored place at the right: in a 1920-wide window a
        // 300-wide notice goes to 1612, and the next touch brings it back to 8.
        PnlInfo->move(PnlInfo->x() == 8 ? right : 8, PnlInfo->y());
    }
    return TVxStandAloneForm::eventFilter(watched, event);
}

void TfrmCutScreen::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    // Paired with the stop in hideEvent, so the timer does not keep raising a hidden window.
    timCheckTop.start();
    activateWindow();
}

void TfrmCutScreen::hideEvent(QHideEvent* event)
{
    timCheckTop.stop();
    TVxStandAloneForm::hideEvent(event);
}

bool ScreenCaptureAvailable()
{
    // The session is checked before Qt's platform name, because a program running through XWayland
    // also reports "xcb" although it cannot grab the whole Wayland desktop.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    if (qEnvironmentVariable("XDG_SESSION_TYPE").compare(QStringLiteral("wayland"), Qt::CaseInsensitive) == 0)
        return false;
    return QGuiApplication::platformName() == QStringLiteral("xcb") && QGuiApplication::primaryScreen() != nullptr;
}

WideString ShowCutScreen(QWidget* composer)
{
    WideString name;
    // The dialog runs its own event loop, so the capture command can arrive again while the window
    // is open; that call gets an empty name.
    if (CutScreenForm)
        return name;
    if (!ScreenCaptureAvailable()) {
        ShowMessageBox(AppName, TranslateText(u"Screen capture needs an X11 session."), 2);
        return name;
    }
    QImage bitmap;
    // The grab comes before the form is created, otherwise the capture window would be in its own
    // picture.
    TfrmCutScreen::CaptureWindow(bitmap, nullptr);
    if (bitmap.isNull()) {
        ShowMessageBox(AppName, TranslateText(u"Screen capture needs an X11 session."), 2);
        return name;
    }
    // On the heap: the chat window it stands over may be retired or closed
    // while the user cuts.
    QImage picture;
    {
        // The inner block destroys the form, and with it resets CutScreenForm, before the picture
        // is stored, so the message boxes below do not open beneath a full-screen window that
        // stays on top.
        THeapDialog<TfrmCutScreen> form(composer ? composer->window() : nullptr);
        CutScreenForm = form.get();
        form->SetScreenBitmap(bitmap);
        if (form.Exec() == QDialog::Accepted)
            picture = form->Picture();
    }
    // Still null after a cancel or a save to a file, neither of which is an error, so no message
    // is shown.
    if (picture.isNull())
        return name;
    TVxCustomFaceDatabase* store = CustomFaceDatabase();
    if (!store) {
        DebugMsg(kDebugError, "screen capture: no custom-face store");
        return name;
    }
    const HRESULT hr = store->InsertGraphicFile({TVxGraphicClass::JPEGImage, picture}, &name);
    if (Failed(hr)) {
        // The caller takes a non-empty name as a stored picture, so whatever the failed call may
        // have left in it is dropped.
        name.clear();
        WideString text = TmodSkin::FormatOleError(hr);
        if (text.empty())
            text = TranslateText(u"The screen capture could not be stored.");
        ShowMessageBox(AppName, text, 1);
    }
    return name;
}

void CloseCutScreen()
{
    if (CutScreenForm)
        CutScreenForm->QuitScreen();
}

void InstallScreenCapture()
{
    // The current set is read, two entries are replaced and the whole is written back, so services
    // installed earlier by others are kept.
    TVxComposerServices services = ComposerServices();
    services.CaptureScreen = [] { return ShowCutScreen(nullptr); };
    services.CloseCapture = [] { CloseCutScreen(); };
    SetComposerServices(std::move(services));
}

} // namespace vx::host
