// A vertical stack of titled panels of which one is open: the titles of the
// panels before the open one stand at the top, those after it at the bottom,
// and the open panel's content fills the space between. Main thread only.
#pragma once

#include "Components/VxComponent/VxPngSpeedButton.h"

#include <QFrame>
#include <QList>
#include <QPointer>

#include <functional>

namespace vx {

class TVxButtonPages;

// The content panel of a button panel.
class TVxFramePanel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

// One titled panel: a title button on top and its content panel below.
class TVxBtnPanel : public QWidget {
    Q_OBJECT
public:
    explicit TVxBtnPanel(QWidget* parent = nullptr);
    ~TVxBtnPanel() override;

    // The content, shown while the panel is open. Becomes a child of the panel
    // (deleted with it), without frame; null or the same panel is ignored.
    QWidget* FramePanel() const { return FFramePanel; }
    void SetFramePanel(QWidget* panel);
    // The pages the panel belongs to; setting them adds the panel there, null
    // takes it out of its pages without deleting it.
    TVxButtonPages* PageControl() const { return FPageControl; }
    void SetPageControl(TVxButtonPages* pages);
    // Title and hint are a plugin's, often from outside: the button shows a
    // heading of the title, the tooltip the hint as text; both read back as set.
    QString Title() const { return FTitle; }
    void SetTitle(const QString& title);
    QString Hint() const { return FHint; }
    void SetHint(const QString& hint);
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool show);
    TVxPngSpeedButton* TitleButton() const { return FTitleButton; }
    int TitleHeight() const;

    // Click of the title: the panel opens in its pages, then OnTitleClick
    // fires with the title button as sender.
    void TitleClick();

    std::function<void(TVxBtnPanel*)> OnHide;
    std::function<void(TVxBtnPanel*)> OnShow;
    std::function<void(QObject*)> OnTitleClick;
    // After the panel changed its size and laid its parts out.
    std::function<void(TVxBtnPanel*)> OnResize;

protected:
    virtual void DoHide();
    virtual void DoShow();

    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TVxButtonPages;
    void Layout();

    QPointer<TVxButtonPages> FPageControl;
    TVxPngSpeedButton* FTitleButton;
    QPointer<QWidget> FFramePanel;
    QString FHint;
    QString FTitle;
    bool FShowHint = false;
};

class TVxButtonPages : public QFrame {
    Q_OBJECT
public:
    explicit TVxButtonPages(QWidget* parent = nullptr);
    // Deletes its panels, last first.
    ~TVxButtonPages() override;

    TVxBtnPanel* ActivePanel() const { return FActivePanel; }
    // Opens the panel: OnChanging may refuse; then every panel is told (DoShow
    // for the new one, DoHide for each other), OnChange fires and the panels
    // are arranged. Nothing for null or the open panel.
    void SetActivePanel(TVxBtnPanel* panel);

    // Adds the panel (as a child, at the end or at an index) and opens it.
    void AddPanel(TVxBtnPanel* panel);
    void InsertPanel(int index, TVxBtnPanel* panel);
    // Takes the panel out and deletes it; when it was open the first panel opens.
    void FreePanel(TVxBtnPanel* panel);
    void RemovePanel(int index);
    int GetPanelCount() const { return static_cast<int>(FPanels.size()); }
    TVxBtnPanel* GetPanel(int index) const;

    // Titles before the open panel at the top, those after it at the bottom, the
    // open panel's content between them.
    void ArrangePanels();

    std::function<void(TVxButtonPages*)> OnChange;
    std::function<void(TVxButtonPages*, bool& allow)> OnChanging;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TVxBtnPanel;
    // The panel leaves the list (deleted elsewhere or moved away).
    void PanelGone(TVxBtnPanel* panel);

    TVxBtnPanel* FActivePanel = nullptr;
    QList<TVxBtnPanel*> FPanels;
    bool FDestroying = false;
};

} // namespace vx
