// The message panel's three tabs over the contact area (contacts, rooms,
// recent contacts), drawn from the skin's main pictures, a captioned tab for
// each further page a plugin adds, and the main menu button's picture that
// lights up under the cursor. Main thread only.
#include "kelvo/main/MainForm.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/language/Language.h"
#include "kelvo/roster/RosterTree.h"
#include "kelvo/skin/ModSkin.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include "Components/VxComponent/VxPageControl.h"
#include <QToolButton>

#include <algorithm>

namespace vx::host {

namespace {

// Pictures of the skin's main collection.
constexpr int kTabBackActive = 4;
constexpr int kTabBackInactive = 5;
constexpr int kMainMenuHot = 9;
constexpr int kMainMenuCold = 10;

// Gives a null pixmap while no skin is loaded. Its height is then 0 and the labels simply stay
// blank, so callers need no check of their own.
QPixmap MainPicture(int index)
{
    TmodSkin* skin = modSkin();
    return skin ? QPixmap::fromImage(skin->GetCollectionImage(index, skin->imlMain)) : QPixmap();
}

} // namespace

// Needs pgcRoster to exist already, since its signals are connected here and its current page is
// read at the end. Pages beyond the built-in ones get their tabs later, through SyncRosterTabs.
void TfrmMain::CreateRosterTabs(QWidget* parent)
{
    pnlRoster = new QWidget(parent);
    pnlRoster->setObjectName(QStringLiteral("pnlRoster"));
    struct TTabDef {
        const char* back;
        const char* icon;
        const char16_t* hint;
        // Picture numbers in the skin's main collection, one for the tab while its page is shown
        // and one for the rest of the time.
        int active;
        int inactive;
    };
    // A row's position is both its slot in FRosterTabs and its page index in pgcRoster, so
    // reordering rows means reordering pages too.
    static constexpr TTabDef kTabs[] = {
        {"imgRosterBack", "imgRoster", u"friends tab", 0, 1},
        {"imgConferenceBack", "imgConference", u"room tab", 2, 3},
        {"imgLastContactsBack", "imgLastContacts", u"recent contacts tab", 6, 7},
    };
    // The strip takes the tallest of the background, each active icon plus 6 pixels, and 24. With
    // a background of 20 and icons of 22 that gives 28; with no skin it gives 24.
    int height = MainPicture(kTabBackActive).height();
    for (std::size_t i = 0; i < FRosterTabs.size(); ++i) {
        TRosterTab& tab = FRosterTabs[i];
        tab.activeIcon = kTabs[i].active;
        tab.inactiveIcon = kTabs[i].inactive;
        tab.back = new QLabel(pnlRoster);
        tab.back->setObjectName(QString::fromLatin1(kTabs[i].back));
        tab.back->setScaledContents(true);
        // A child of the background, so it moves, hides and is deleted with it, and its position
        // is relative to the tab rather than the strip.
        tab.icon = new QLabel(tab.back);
        tab.icon->setObjectName(QString::fromLatin1(kTabs[i].icon));
        // The icon covers part of the background and receives the mouse there itself, so both
        // labels need the tooltip, the cursor and the filter.
        for (QLabel* picture : {tab.back, tab.icon}) {
            picture->setToolTip(QString::fromStdU16String(TranslateText(kTabs[i].hint)));
            picture->setCursor(Qt::PointingHandCursor);
            picture->installEventFilter(this);
        }
        height = std::max(height, MainPicture(tab.activeIcon).height() + 6);
    }
    pnlRoster->setFixedHeight(std::max(height, 24));
    pnlRoster->installEventFilter(this);
    connect(pgcRoster, &QTabWidget::currentChanged, this, [this](int index) { RosterPageShown(index); });
    connect(pgcRoster, &TVxPageControl::TabsChanged, this, [this] { SyncRosterTabs(); });
    // The signal reports only later changes, so the page that is already current is painted here.
    RosterPageShown(pgcRoster->currentIndex());
}

// Brings the number of extra tabs in line with the page control, then captions all of them anew by
// position. That is why it may drop tabs from the end whichever page went: with pages 3 and 4,
// removing page 3 drops the second extra tab and the first takes over the other page's caption.
void TfrmMain::SyncRosterTabs()
{
    const std::size_t own = FRosterTabs.size();
    // Compared before subtracting because the difference is unsigned: two pages less three own
    // tabs would wrap to a huge count.
    const std::size_t extra = pgcRoster->count() > static_cast<int>(own) ? pgcRoster->count() - own : 0;
    // Tabs of pages that went are retired: a click on one may be what is
    // being delivered.
    while (FExtraRosterTabs.size() > extra) {
        FExtraRosterTabs.back().back->hide();
        // Takes the icon label along as its child. Hidden first, because the deletion waits for
        // the event loop.
        FExtraRosterTabs.back().back->deleteLater();
        FExtraRosterTabs.pop_back();
    }
    while (FExtraRosterTabs.size() < extra) {
        TRosterTab tab;
        tab.back = new QLabel(pnlRoster);
        tab.back->setScaledContents(true);
        tab.icon = new QLabel(tab.back);
        tab.icon->setTextFormat(Qt::PlainText); // a plugin's caption
        tab.icon->setAlignment(Qt::AlignCenter);
        for (QLabel* part : {tab.back, tab.icon}) {
            part->setCursor(Qt::PointingHandCursor);
            part->installEventFilter(this);
        }
        FExtraRosterTabs.push_back(tab);
    }
    for (std::size_t i = 0; i < FExtraRosterTabs.size(); ++i) {
        const int page = static_cast<int>(own + i);
        const TRosterTab& tab = FExtraRosterTabs[i];
        // A plugin's caption, shown as text: a label would guess markup.
        ShowOutsideText(*tab.icon, pgcRoster->tabText(page), kOutsideHeadingLimit);
        SetOutsideToolTip(*tab.back, pgcRoster->tabText(page));
        // Also what first shows a new label: a child added to a parent already on screen stays
        // hidden until told otherwise.
        tab.back->setVisible(pgcRoster->isTabVisible(page));
    }
    RosterPageShown(pgcRoster->currentIndex());
}

// Takes a page index, not a position among the extra tabs: with three own tabs, page 3 is entry 0.
// Own pages and indexes past the end give null.
QLabel* TfrmMain::ExtraRosterTab(int pageIndex) const
{
    const int at = pageIndex - static_cast<int>(FRosterTabs.size());
    return at >= 0 && at < static_cast<int>(FExtraRosterTabs.size()) ? FExtraRosterTabs[at].back : nullptr;
}

void TfrmMain::ShowRosterPage(int index)
{
    // Switches directly, without the question ChangePage puts first for a user's click. An index
    // out of range is ignored.
    if (index >= 0 && index < pgcRoster->count())
        pgcRoster->setCurrentIndex(index);
}

int TfrmMain::RosterPageIndex() const { return pgcRoster->currentIndex(); }

// The active tab shows the light background and its coloured icon, the
// others the dark one and their grey icons.
void TfrmMain::RosterPageShown(int index)
{
    for (std::size_t i = 0; i < FRosterTabs.size(); ++i) {
        const TRosterTab& tab = FRosterTabs[i];
        // An index of -1, from a page control without pages, matches no tab and leaves them all
        // dark.
        const bool active = static_cast<int>(i) == index;
        tab.back->setPixmap(MainPicture(active ? kTabBackActive : kTabBackInactive));
        const QPixmap icon = MainPicture(active ? tab.activeIcon : tab.inactiveIcon);
        tab.icon->setPixmap(icon);
        // LayoutRosterTabs centres the icon by the label's size, so this must come before that
        // call.
        tab.icon->resize(icon.size());
    }
    for (std::size_t i = 0; i < FExtraRosterTabs.size(); ++i) {
        const bool active = static_cast<int>(FRosterTabs.size() + i) == index;
        FExtraRosterTabs[i].back->setPixmap(MainPicture(active ? kTabBackActive : kTabBackInactive));
    }
    LayoutRosterTabs();
    if (index == 0 && RosterTree)
        RosterTree->setFocus();
}

// Each background takes an equal share of the strip (a third without further
// pages; the last the rest), each icon or caption sits in its middle.
void TfrmMain::LayoutRosterTabs()
{
    // The own tabs go in unconditionally, so the list is never empty and the division below is
    // safe from zero.
    std::vector<const TRosterTab*> shown;
    for (const TRosterTab& tab : FRosterTabs)
        shown.push_back(&tab);
    for (std::size_t i = 0; i < FExtraRosterTabs.size(); ++i)
        if (pgcRoster->isTabVisible(static_cast<int>(FRosterTabs.size() + i)))
            shown.push_back(&FExtraRosterTabs[i]);
    const int width = pnlRoster->width();
    const int height = pnlRoster->height();
    const int share = width / static_cast<int>(shown.size());
    int left = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const TRosterTab& tab = *shown[i];
        // The last tab takes up the rounding: a strip 200 wide with three tabs gives 66, 66 and
        // 68.
        const int tabWidth = i + 1 == shown.size() ? width - left : share;
        tab.back->setGeometry(left, 0, tabWidth, height);
        // An own tab without a skin picture has no text either, so it takes the other branch.
        if (tab.icon->pixmap().isNull() && !tab.icon->text().isEmpty())
            tab.icon->setGeometry(0, 0, tabWidth, height); // a caption fills its tab
        else
            tab.icon->move((tabWidth - tab.icon->width()) / 2, (height - tab.icon->height()) / 2);
        left += tabWidth;
    }
}

// Returns true only for a mouse release on one of the tabs. Resizes and the menu button's events
// are acted on but passed along, so the button still handles its own clicks.
bool TfrmMain::RosterTabEvent(QObject* watched, QEvent* event)
{
    const auto MainMenuHot = [this](const QPointF& at) {
        return imgMainMenu->rect().adjusted(2, 2, -2, -2).contains(at.toPoint());
    };
    if (watched == pnlRoster && event->type() == QEvent::Resize) {
        LayoutRosterTabs();
        return false;
    }
    if (watched == imgMainMenu) {
        switch (event->type()) {
        // Lit while the cursor is inside, two pixels in from the edge.
        case QEvent::Enter:
            ShowMainMenuPicture(MainMenuHot(static_cast<QEnterEvent*>(event)->position()));
            break;
        case QEvent::MouseMove:
            ShowMainMenuPicture(MainMenuHot(static_cast<QMouseEvent*>(event)->position()));
            break;
        case QEvent::HoverMove:
            ShowMainMenuPicture(MainMenuHot(static_cast<QHoverEvent*>(event)->position()));
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonRelease: ShowMainMenuPicture(false); break;
        default: break;
        }
        return false;
    }
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Claims a release on either of the tab's labels, even one that changes no page, such as a
    // right click.
    const auto clicked = [&](const TRosterTab& tab, int page) {
        if (watched != tab.back && watched != tab.icon)
            return false;
        auto* picture = static_cast<QWidget*>(watched);
        // The user's choice of page: the page control asks first (OnChanging).
        if (mouse->button() == Qt::LeftButton && picture->rect().contains(mouse->position().toPoint()) &&
            page < pgcRoster->count())
            pgcRoster->ChangePage(page);
        return true;
    };
    for (std::size_t i = 0; i < FRosterTabs.size(); ++i)
        if (clicked(FRosterTabs[i], static_cast<int>(i)))
            return true;
    for (std::size_t i = 0; i < FExtraRosterTabs.size(); ++i)
        if (clicked(FExtraRosterTabs[i], static_cast<int>(FRosterTabs.size() + i)))
            return true;
    return false;
}

void TfrmMain::ShowMainMenuPicture(bool hot)
{
    const int index = hot ? kMainMenuHot : kMainMenuCold;
    // Runs on every mouse move, so an unchanged picture is not fetched again. An unset property
    // reads as 0, which matches neither picture, and a null icon is retried in case a skin has
    // been loaded since.
    if (imgMainMenu->property("picture").toInt() == index && !imgMainMenu->icon().isNull())
        return;
    imgMainMenu->setProperty("picture", index);
    imgMainMenu->setIcon(QIcon(MainPicture(index)));
}

} // namespace vx::host
