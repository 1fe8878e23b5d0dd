// The program's page control and its pages. The page control is a tab
// widget whose tab bar asks before the shown page changes by mouse, key or
// ChangePage: the program's own OnChanging handler may refuse, and what it
// decided is told afterwards (Changing). Tabs can have a fixed size and be
// drawn by the program (OwnerDraw with OnDrawTab). Pages keep their caption,
// tab visibility and highlight with them, and tell when they become and stop
// being the shown page. Main thread only.
#pragma once

#include "Components/VxComponent/VxPlainControls.h"

#include <QPointer>
#include <QTabWidget>

#include <functional>

class QPainter;

namespace vx {

class TVxPageControl;

class TVxTabSheet : public TVxWithPopupMenu<QWidget> {
    Q_OBJECT
public:
    explicit TVxTabSheet(QWidget* parent = nullptr);

    // The page control the page belongs to; none while it is no page of one.
    TVxPageControl* PageControl() const;
    // The place among the pages (hidden tabs counted); -1 without page control.
    int PageIndex() const;
    // Moves the page there, the pages between moving on by one; false (and
    // nothing moves) outside 0..count-1 or without page control.
    bool SetPageIndex(int index);

    // The caption of its tab (kept while it is no page of a page control).
    QString Caption() const;
    void SetCaption(const QString& caption);
    // Whether its tab is shown; a hidden tab's page stays among the pages.
    bool TabVisible() const;
    void SetTabVisible(bool visible);
    // The tab drawn in the highlight colour.
    bool Highlighted() const { return FHighlighted; }
    void SetHighlighted(bool highlighted);

signals:
    // The page became / stopped being the shown page of its page control.
    void PageShown();
    void PageHidden();

private:
    friend class TVxPageControl;
    bool FTabVisible = true;
    bool FHighlighted = false;
    // The caption as given (a plugin's outside text); its tab shows it marked and bounded.
    QString FCaption;
};

class TVxPageControl : public TVxWithPopupMenu<QTabWidget> {
    Q_OBJECT
public:
    explicit TVxPageControl(QWidget* parent = nullptr);
    ~TVxPageControl() override;

    // The program's own answer before the shown page changes by mouse, key
    // or ChangePage: clearing `allow` keeps the page. Changes the program
    // makes with setCurrentIndex are not asked.
    std::function<void(bool& allow)> OnChanging;
    // The program's own drawing of a tab over the style's, while OwnerDraw is on.
    std::function<void(QPainter& painter, int index, const QRect& rect, bool active)> OnDrawTab;

    // Asks OnChanging, then shows the page at index; false when refused
    // (nothing changes). Showing the shown page again asks nothing.
    bool ChangePage(int index);
    // Runs OnChanging and tells its answer (Changing); true without handler.
    bool AllowChange();

    // The page shown, when it is one of ours.
    TVxTabSheet* ActivePage() const;

    // No tab selected while the shown page stays (until another page is
    // shown or its tab is clicked).
    bool TabDeselected() const { return FTabDeselected; }
    void SetTabDeselected(bool deselected);

    bool OwnerDraw() const { return FOwnerDraw; }
    void SetOwnerDraw(bool ownerDraw);
    // Fixed tab sizes: width along the tab's text, height across it; 0 is
    // the style's own size.
    int TabWidth() const { return FTabWidth; }
    int TabHeight() const { return FTabHeight; }
    void SetTabSize(int width, int height);

signals:
    // After OnChanging decided: its answer (the change follows when true).
    void Changing(bool allowed);
    // After a tab was drawn while OwnerDraw is on.
    void TabDrawn(int index, bool active);
    // After a page came or went, or a page's caption or tab visibility changed.
    void TabsChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    void ShownPageChanged();

    QPointer<QWidget> FShown;
    QMetaObject::Connection FShownWatch;
    bool FOwnerDraw = false;
    bool FTabDeselected = false;
    int FTabWidth = 0;
    int FTabHeight = 0;
};

} // namespace vx
