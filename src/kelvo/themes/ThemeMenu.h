// The theme menu of a conversation window: one radio item per theme, the one
// the window's view shows checked; choosing one stores it as the program's
// theme and, once the page agrees, loads it into the view. Main thread only.
#pragma once

#include "kelvo/themes/ChatTheme.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <functional>

class QActionGroup;

namespace vx {
class TVxHtmlEditor;
}

namespace vx::host {

// One item: a copy of its theme.
class TVxThemeMenuItem : public QAction {
public:
    TVxThemeMenuItem(const TVxThemeItem& theme, QObject* parent);
    const TVxThemeItem& Theme() const noexcept { return FTheme; }

private:
    TVxThemeItem FTheme;
};

class TVxThemeMenu : public QMenu {
public:
    // Built once, from `themes` (the program's list by default).
    TVxThemeMenu(QWidget* owner, TVxHtmlEditor* view, const TVxChatTheme* themes = nullptr);

    void Build(const TVxChatTheme* themes);
    // What a click on the item does.
    void SwitchTo(TVxThemeMenuItem* item);

    // Asked when the page holds transfers; a yes/no box by default.
    std::function<bool(const WideString& caption, const WideString& text)> OnConfirm;

private:
    void Apply(bool goAhead);

    QPointer<TVxHtmlEditor> FView;
    QActionGroup* FGroup = nullptr;
};

} // namespace vx::host
