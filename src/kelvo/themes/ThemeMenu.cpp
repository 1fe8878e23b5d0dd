// The theme menu of a conversation window.
#include "kelvo/themes/ThemeMenu.h"

#include "Components/VxComponent/VxXHTMLEditor.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"

#include <QActionGroup>
#include <QWebEnginePage>

namespace vx::host {

TVxThemeMenuItem::TVxThemeMenuItem(const TVxThemeItem& theme, QObject* parent)
    : QAction(QString::fromStdString(theme.DisplayName), parent), FTheme(theme)
{
    setCheckable(true);
}

TVxThemeMenu::TVxThemeMenu(QWidget* owner, TVxHtmlEditor* view, const TVxChatTheme* themes)
    : QMenu(owner), FView(view)
{
    setObjectName(QStringLiteral("ThemeMenu"));
    OnConfirm = [](const WideString& caption, const WideString& text) { return ConfirmBox(caption, text, 2); };
    Build(themes ? themes : ChatThemes());
}

void TVxThemeMenu::Build(const TVxChatTheme* themes)
{
    clear();
    delete FGroup;
    FGroup = new QActionGroup(this);
    FGroup->setExclusive(true);
    if (!themes)
        return;
    const WideString current = FView ? FView->DefaultPage() : WideString();
    for (int i = 0; i < themes->GetCount(); ++i) {
        auto* item = new TVxThemeMenuItem(*themes->GetTheme(i), this);
        // Captions as they are: a '&' in a folder name is no hot key.
        item->setText(item->text().replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setActionGroup(FGroup);
        item->setChecked(!current.empty() && current == Utf8ToWide(item->Theme().Path));
        connect(item, &QAction::triggered, this, [this, item] { SwitchTo(item); });
        addAction(item);
    }
}

void TVxThemeMenu::SwitchTo(TVxThemeMenuItem* item)
{
    if (!item)
        return;
    item->setChecked(true);
    // The choice is the program's from now on, whatever this view does.
    const TVxThemeItem& theme = item->Theme();
    ChatThemePage = Utf8ToWide(theme.Path);
    if (TVxConfigData* config = GlobalConfigData())
        config->SetUserConfigString(Con_User_Themes.Key, theme.Path.empty() ? WideString() : Utf8ToWide(theme.Name));
    if (!FView)
        return;
    // A page without the question may always be replaced.
    if (!FView->IsLoaded() || !FView->HasScriptMember(QStringLiteral("askCanClose"))) {
        Apply(true);
        return;
    }
    QPointer<TVxThemeMenu> self(this);
    FView->CanCloseTransfers([self](bool canClose) {
        if (!self)
            return;
        if (canClose) {
            self->Apply(true);
            return;
        }
        const bool yes = self->OnConfirm && self->OnConfirm(AppName, u"Transmission of documents are being, Switch the theme?");
        // The question runs a loop: the menu's window may have gone in it.
        if (self && !IsRetired(self))
            self->Apply(yes);
    });
}

void TVxThemeMenu::Apply(bool goAhead)
{
    if (!goAhead || !FView)
        return;
    if (!FView->IsLoaded() || !FView->HasScriptMember(QStringLiteral("clearTransferObj"))) {
        FView->SetDefaultPage(ChatThemePage);
        return;
    }
    // The page drops its transfers before it is replaced: the new page loads
    // once the call has run (a call queued for later would die with the page).
    QPointer<TVxHtmlEditor> view(FView);
    FView->RunScript(QStringLiteral("if (typeof clearTransferObj === 'function') clearTransferObj(); true"),
                     [view](const QVariant&) {
                         if (view)
                             view->SetDefaultPage(ChatThemePage);
                     });
}

} // namespace vx::host
