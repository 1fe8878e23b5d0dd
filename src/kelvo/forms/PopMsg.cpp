// Pop-up notices. Main thread only.
#include "kelvo/forms/PopMsg.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vx::host {

namespace {

std::unique_ptr<TfrmSysPopBox> gSysPopBox;
bool gPopupsEnded = false;

// Every notice window alive, for those at one corner to find one another.
std::vector<TfrmPopMsg*>& NoticeWindows()
{
    // Never freed: a window freed as the program ends still leaves it.
    static auto* windows = new std::vector<TfrmPopMsg*>;
    return *windows;
}

class TQtPopClock final : public TVxPopClock {
public:
    TQtPopClock() { QObject::connect(&FTimer, &QTimer::timeout, [this] { if (OnTimeout) OnTimeout(); }); }
    void setInterval(int milliseconds) override { FTimer.setInterval(milliseconds); }
    int interval() const override { return FTimer.interval(); }
    void start() override { FTimer.start(); }
    void stop() override { FTimer.stop(); }
    bool isActive() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

TVxPopClockFactory& ClockFactory()
{
    static TVxPopClockFactory factory;
    return factory;
}

std::unique_ptr<TVxPopClock> MakeClock()
{
    if (ClockFactory())
        if (std::unique_ptr<TVxPopClock> clock = ClockFactory()())
            return clock;
    return std::make_unique<TQtPopClock>();
}

constexpr int kClientWidth = 239;
constexpr int kClientHeight = 97;

} // namespace

void SetPopClockFactory(TVxPopClockFactory factory) { ClockFactory() = std::move(factory); }

TfrmPopMsg::TfrmPopMsg(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName("frmPopMsg");
    // A tool window: no taskbar button; on top; only a close box.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kClientWidth, kClientHeight);

    QFont font = this->font();
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(15);
    setFont(font);

    lblTitle = new QLabel(this);
    lblTitle->setObjectName("lblTitle");
    lblTitle->setFont(font);
    lblTitle->setStyleSheet("color: blue;");
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->setGeometry(4, 2, kClientWidth - 8, 20);

    // The text's area draws nothing of its own: the text shows on the
    // notice, with a scroll bar beside it when it is taller than the notice
    // may grow (FitText).
    scrMain = new QScrollArea(this);
    scrMain->setObjectName("scrMain");
    scrMain->setFrameShape(QFrame::NoFrame);
    scrMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrMain->setWidgetResizable(false);
    scrMain->setAutoFillBackground(false);
    scrMain->viewport()->setAutoFillBackground(false);
    scrMain->setGeometry(4, 22, kClientWidth - 8, kClientHeight - 26);
    scrMain->verticalScrollBar()->installEventFilter(this);
    QObject::connect(scrMain->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] {
        if (!FHeld && timCheck->isActive())
            timCheck->start();
    });

    lblMain = new TVxClickLabel;
    lblMain->setObjectName("lblMain");
    QFont mainFont = font;
    mainFont.setUnderline(true);
    lblMain->setFont(mainFont);
    lblMain->setStyleSheet("color: blue;");
    lblMain->setCursor(Qt::PointingHandCursor);
    lblMain->SetAutoSize(false);
    lblMain->SetWordWrap(true);
    // The whole text: the notice grows to its lines (FitText).
    lblMain->SetWrapWhole(true);
    lblMain->setAlignment(Qt::AlignCenter);
    lblMain->resize(kClientWidth - 8, kClientHeight - 26);
    lblMain->OnClick = [this](TVxClickLabel*) { lblMainClick(); };
    lblMain->installEventFilter(this);
    scrMain->setWidget(lblMain);
    lblMain->setAutoFillBackground(false);

    FClock = MakeClock();
    timCheck = FClock.get();
    timCheck->setInterval(8000);
    timCheck->OnTimeout = [this] { timCheckTimer(); };
    NoticeWindows().push_back(this);
}

TfrmPopMsg::~TfrmPopMsg() { std::erase(NoticeWindows(), this); }

void TfrmPopMsg::Popup(const QString& caption, const QString& title, const QString& text, std::int32_t lifeTime,
                       std::uint8_t kind)
{
    SetOutsideWindowTitle(*this, caption);
    // The pop-up shows the start of a text (its title one line of it): the
    // label wraps and measures all it is given on every paint.
    ShowOutsideText(*lblTitle, title, kOutsideHeadingLimit);
    lblMain->SetCaption(OutsideText(text, kOutsideHeadingLimit));
    SetOutsideToolTip(*lblMain, text);
    timCheck->setInterval(std::max(lifeTime, 0));
    ShowAt(kind);
}

void TfrmPopMsg::ReplaceText(const QString& title, const QString& text)
{
    ShowOutsideText(*lblTitle, title, kOutsideHeadingLimit);
    lblMain->SetCaption(OutsideText(text, kOutsideHeadingLimit));
    SetOutsideToolTip(*lblMain, text);
    if (!isVisible())
        return;
    FitText();
    Place();
}

void TfrmPopMsg::FitText()
{
    // As tall as the text's lines need, never below the notice's own size
    // nor past three quarters of the screen's free area; a text taller than
    // that scrolls, from its start.
    const auto textHeight = [this] {
        const QString shown = lblMain->text();
        const int lines = shown.isEmpty() ? 0 : static_cast<int>(shown.count(u'\n')) + 1;
        return lines * lblMain->fontMetrics().lineSpacing();
    };
    const int areaWidth = kClientWidth - 8;
    lblMain->resize(areaWidth, lblMain->height()); // wrapped to the full width
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int most = screen ? std::max(kClientHeight, screen->availableGeometry().height() * 3 / 4) : 1 << 14;
    const int height = std::clamp(textHeight() + 26, kClientHeight, most);
    const bool scrolls = textHeight() > height - 26;
    setFixedSize(kClientWidth, height);
    scrMain->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scrMain->setGeometry(4, 22, areaWidth, height - 26);
    if (scrolls) {
        // Wrapped again beside the scroll bar, then as tall as its lines.
        lblMain->resize(scrMain->viewport()->width(), lblMain->height());
        lblMain->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        lblMain->resize(lblMain->width(), textHeight());
    } else {
        lblMain->setAlignment(Qt::AlignCenter);
        lblMain->resize(areaWidth, height - 26);
    }
    scrMain->verticalScrollBar()->setValue(0);
}

void TfrmPopMsg::ShowAt(std::uint8_t kind)
{
    FKind = kind;
    // Shown off screen first, so the window has its frame before it is placed.
    move(-1000, -1000);
    show();
    QCoreApplication::sendPostedEvents(this);
    // Sized once shown, in the font the window shows in.
    FitText();
    Place();
    FHeld = false;
    RunClock();
}

void TfrmPopMsg::RunClock()
{
    if (FHeld || FPointerOver)
        timCheck->stop();
    else
        timCheck->start();
}

void TfrmPopMsg::Place()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect full = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 0, 0);
    const QSize size = frameGeometry().size();
    FPlacedFrame = size;
    const int right = full.x() + full.width() - size.width();
    const int bottom = work.y() + work.height() - size.height();
    QRect frame(QPoint(0, 0), size);
    switch (FKind) {
    case kPopTopRight: frame.moveTopLeft(QPoint(right, 0)); break;
    case kPopBottomLeft: frame.moveTopLeft(QPoint(0, bottom)); break;
    case kPopBottomRight: frame.moveTopLeft(QPoint(right, bottom)); break;
    default: frame.moveTopLeft(QPoint(0, 0)); break;
    }
    // Another notice shows at this corner (a system notice over a message
    // notice hid the message until its time ran out unseen): this one stands
    // next to it, towards the middle of the screen, while the screen has room.
    const bool upwards = FKind == kPopBottomLeft || FKind == kPopBottomRight;
    const QRect corner = frame;
    for (std::size_t tries = 0; tries <= NoticeWindows().size(); ++tries) {
        const auto in = std::find_if(NoticeWindows().begin(), NoticeWindows().end(), [&](const TfrmPopMsg* other) {
            return other != this && other->isVisible() && !other->FPlacedFrame.isEmpty() &&
                   other->frameGeometry().intersects(frame);
        });
        if (in == NoticeWindows().end())
            break;
        const QRect taken = (*in)->frameGeometry();
        if (upwards)
            frame.moveBottom(taken.top() - 1);
        else
            frame.moveTop(taken.bottom() + 1);
        if (screen && !screen->geometry().contains(frame)) {
            frame = corner;
            break;
        }
    }
    move(frame.topLeft());
}

// The notice stays while the user holds it: from a click into it until the
// focus leaves. An activation alone does not hold it, as some window
// managers activate a window that merely shows.
bool TfrmPopMsg::event(QEvent* e)
{
    // The frame came (or changed) after the window was placed: its corner
    // moved off the screen's, so it is placed again. A move by the user
    // keeps the frame's size and stays where the user put it.
    if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && isVisible() && !FPlacedFrame.isEmpty() &&
        frameGeometry().size() != FPlacedFrame)
        Place();
    if (e->type() == QEvent::MouseButtonPress) {
        Hold();
    } else if (e->type() == QEvent::WindowDeactivate && FHeld) {
        FHeld = false;
        if (isVisible())
            RunClock();
    } else if (e->type() == QEvent::Hide) {
        FPointerOver = false;
    } else if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
        FPointerOver = e->type() == QEvent::Enter;
        if (isVisible())
            RunClock();
    }
    return TVxStandAloneForm::event(e);
}

bool TfrmPopMsg::eventFilter(QObject* watched, QEvent* e)
{
    // The scroll bar takes its own clicks: one on it holds the notice too.
    if (watched == scrMain->verticalScrollBar() && e->type() == QEvent::MouseButtonPress)
        Hold();
    // The first click of a double click took its notice and brought the next
    // in its place: the second one is not a click on that one.
    if (watched == lblMain) {
        if (e->type() == QEvent::MouseButtonDblClick) {
            FSecondPress = true;
            return true;
        }
        if (e->type() == QEvent::MouseButtonPress)
            FSecondPress = false;
        if (e->type() == QEvent::MouseButtonRelease && std::exchange(FSecondPress, false))
            return true;
    }
    return TVxStandAloneForm::eventFilter(watched, e);
}

void TfrmPopMsg::Hold()
{
    FHeld = true;
    timCheck->stop();
}

void TfrmPopMsg::lblMainClick()
{
    if (OnTextClick)
        OnTextClick(lblMain);
    Expire();
}

void TfrmPopMsg::timCheckTimer()
{
    timCheck->stop();
    Expire();
}

void TfrmLoopPopMsg::Enqueue(std::unique_ptr<TVxPopItem> item)
{
    if (isVisible())
        FQueue.push_back(std::move(item));
    else
        ShowItem(std::move(item));
}

std::unique_ptr<TVxPopItem> TfrmLoopPopMsg::Dequeue()
{
    if (FQueue.empty())
        return nullptr;
    std::unique_ptr<TVxPopItem> item = std::move(FQueue.front());
    FQueue.pop_front();
    return item;
}

bool TfrmLoopPopMsg::ShowNext()
{
    std::unique_ptr<TVxPopItem> item = Dequeue();
    if (!item)
        return false;
    ShowItem(std::move(item));
    return true;
}

void TfrmLoopPopMsg::Expire()
{
    if (!ShowNext()) {
        hide();
        FCurrent.reset();
    }
}

void TfrmLoopPopMsg::ShowItem(std::unique_ptr<TVxPopItem> item) { FCurrent = std::move(item); }

void TfrmSysPopBox::ShowItem(std::unique_ptr<TVxPopItem> item)
{
    TfrmLoopPopMsg::ShowItem(std::move(item));
    if (const auto* normal = dynamic_cast<const TVxNormalPopItem*>(CurrentItem()))
        Popup(normal->Caption, normal->Title, normal->Text, normal->LifeTime, normal->Kind);
}

void TfrmSysPopBox::AddCounted(std::unique_ptr<TVxNormalPopItem> item)
{
    const auto same = [&](TVxPopItem* other) {
        auto* counted = dynamic_cast<TVxNormalPopItem*>(other);
        return counted && !counted->Key.isEmpty() && counted->Key == item->Key ? counted : nullptr;
    };
    TVxNormalPopItem* into = isVisible() ? same(MutableCurrentItem()) : nullptr;
    const bool shown = into != nullptr;
    for (auto it = Queue().begin(); !into && it != Queue().end(); ++it)
        into = same(it->get());
    if (!into) {
        item->Text = item->CountText ? item->CountText(item->Count) : item->Text;
        Enqueue(std::move(item));
        return;
    }
    into->Count += item->Count;
    into->Text = into->CountText ? into->CountText(into->Count) : item->Text;
    if (shown)
        Popup(into->Caption, into->Title, into->Text, into->LifeTime, into->Kind);
}

void ShowSysPopup(std::uint8_t kind, const QString& caption, const QString& title, const QString& text,
                  std::int32_t lifeTime)
{
    if (PopupWindowsEnded()) {
        TellWithoutPopup(caption, title, text);
        return;
    }
    if (!gSysPopBox) {
        gSysPopBox = std::make_unique<TfrmSysPopBox>();
        gSysPopBox->setObjectName("frmSysPopBox");
        EndPopupWindowsAtQuit();
    }
    gSysPopBox->Enqueue(std::make_unique<TVxNormalPopItem>(kind, lifeTime, caption, title, text));
}

void ShowCountingSysPopup(std::uint8_t kind, const QString& key, std::int64_t count, const QString& caption,
                          std::function<QString(std::int64_t total)> text, std::int32_t lifeTime)
{
    if (PopupWindowsEnded()) {
        TellWithoutPopup(caption, QString(), text ? text(count) : QString());
        return;
    }
    if (!gSysPopBox) {
        gSysPopBox = std::make_unique<TfrmSysPopBox>();
        gSysPopBox->setObjectName("frmSysPopBox");
        EndPopupWindowsAtQuit();
    }
    auto item = std::make_unique<TVxNormalPopItem>(kind, lifeTime, caption, QString(), QString());
    item->Key = key;
    item->Count = count;
    item->CountText = std::move(text);
    gSysPopBox->AddCounted(std::move(item));
}

void EndPopupWindows()
{
    gPopupsEnded = true;
    FreePopupWindows();
}

bool PopupWindowsEnded() { return gPopupsEnded || !QCoreApplication::instance() || QCoreApplication::closingDown(); }

void EndPopupWindowsAtQuit()
{
    // Gone before the application at the latest.
    static bool connected = false;
    if (!connected && qApp)
        connected = static_cast<bool>(
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { EndPopupWindows(); }));
}

void TellWithoutPopup(const QString& caption, const QString& title, const QString& text)
{
    QString line = caption;
    for (const QString& part : {title, text})
        if (!part.isEmpty())
            line += (line.isEmpty() ? QString() : QStringLiteral(": ")) + part;
    const std::string utf8 = line.toStdString();
    DebugMsg(kDebugError, "notice at the end: %s", utf8.c_str());
    std::fprintf(stderr, "%s\n", utf8.c_str());
}

TfrmSysPopBox* SysPopBox() { return gSysPopBox.get(); }

void FreeSysPopBox() { gSysPopBox.reset(); }

TfrmCallbackPopMsg::TfrmCallbackPopMsg(QWidget* owner) : TfrmPopMsg(owner)
{
    setObjectName("frmCallbackPopMsg");
    setAttribute(Qt::WA_DeleteOnClose);
}

void TfrmCallbackPopMsg::Expire() { close(); }

TfrmCallbackPopMsg* ShowCallbackPopup(std::uint8_t kind, const QString& caption, const QString& title,
                                      std::int32_t lifeTime, std::function<void(QObject* sender)> onClick,
                                      const QString& text)
{
    if (PopupWindowsEnded()) {
        TellWithoutPopup(caption, title, text);
        return nullptr;
    }
    auto* window = new TfrmCallbackPopMsg();
    window->OnTextClick = std::move(onClick);
    window->Popup(caption, title, text, lifeTime, kind);
    return window;
}

} // namespace vx::host
