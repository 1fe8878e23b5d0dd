// The message panel's three tabs over the contact area (contacts, rooms,
// recent contacts), drawn from the skin's main pictures, and the main menu
// button's picture that lights up under the cursor.
#include "kelvo/main/MainForm.h"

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

QPixmap MainPicture(int index)
{
    TmodSkin* skin = modSkin();
    return skin ? QPixmap::fromImage(skin->GetCollectionImage(index, skin->imlMain)) : QPixmap();
}

} // namespace

void TfrmMain::CreateRosterTabs(QWidget* parent)
{
    pnlRoster = new QWidget(parent);
    pnlRoster->setObjectName(QStringLiteral("pnlRoster"));
    struct TTabDef {
        const char* back;
        const char* icon;
        const char16_t* hint;
        int active;
        int inactive;
    };
    static constexpr TTabDef kTabs[] = {
        {"imgRosterBack", "imgRoster", u"friends tab", 0, 1},
        {"imgConferenceBack", "imgConference", u"room tab", 2, 3},
        {"imgLastContactsBack", "imgLastContacts", u"recent contacts tab", 6, 7},
    };
    int height = MainPicture(kTabBackActive).height();
    for (std::size_t i = 0; i < FRosterTabs.size(); ++i) {
        TRosterTab& tab = FRosterTabs[i];
        tab.activeIcon = kTabs[i].active;
        tab.inactiveIcon = kTabs[i].inactive;
        tab.back = new QLabel(pnlRoster);
        tab.back->setObjectName(QString::fromLatin1(kTabs[i].back));
        tab.back->setScaledContents(true);
        tab.icon = new QLabel(tab.back);
        tab.icon->setObjectName(QString::fromLatin1(kTabs[i].icon));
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
    RosterPageShown(pgcRoster->currentIndex());
}

void TfrmMain::ShowRosterPage(int index)
{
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
        const bool active = static_cast<int>(i) == index;
        tab.back->setPixmap(MainPicture(active ? kTabBackActive : kTabBackInactive));
        const QPixmap icon = MainPicture(active ? tab.activeIcon : tab.inactiveIcon);
        tab.icon->setPixmap(icon);
        tab.icon->resize(icon.size());
    }
    LayoutRosterTabs();
    if (index == 0 && RosterTree)
        RosterTree->setFocus();
}

// Each background takes a third of the strip (the last the rest), each icon
// sits in the middle of its background.
void TfrmMain::LayoutRosterTabs()
{
    const int width = pnlRoster->width();
    const int height = pnlRoster->height();
    const int third = width / static_cast<int>(FRosterTabs.size());
    int left = 0;
    for (std::size_t i = 0; i < FRosterTabs.size(); ++i) {
        const TRosterTab& tab = FRosterTabs[i];
        const int tabWidth = i + 1 == FRosterTabs.size() ? width - left : third;
        tab.back->setGeometry(left, 0, tabWidth, height);
        tab.icon->move((tabWidth - tab.icon->width()) / 2, (height - tab.icon->height()) / 2);
        left += tabWidth;
    }
}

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
    for (std::size_t i = 0; i < FRosterTabs.size(); ++i) {
        const TRosterTab& tab = FRosterTabs[i];
        if (watched != tab.back && watched != tab.icon)
            continue;
        auto* picture = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton && picture->rect().contains(mouse->position().toPoint()))
            ShowRosterPage(static_cast<int>(i));
        return true;
    }
    return false;
}

void TfrmMain::ShowMainMenuPicture(bool hot)
{
    const int index = hot ? kMainMenuHot : kMainMenuCold;
    if (imgMainMenu->property("picture").toInt() == index && !imgMainMenu->icon().isNull())
        return;
    imgMainMenu->setProperty("picture", index);
    imgMainMenu->setIcon(QIcon(MainPicture(index)));
}

} // namespace vx::host
