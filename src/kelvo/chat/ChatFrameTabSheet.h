// The tab host: one conversation frame on a page of the tabbed window's tab
// control. Main thread only.
#pragma once

#include "kelvo/chat/ChatFrame.h"

#include <QPointer>
#include <QWidget>

class QTabWidget;

namespace vx::host {

class TVxChatFrameTabSheet : public QWidget, public TVxComponentInterface<IVxChatFrameHost> {
public:
    // A page of `pages`, showing its pictures from `images` (the tabbed
    // window's list; may be none).
    TVxChatFrameTabSheet(QTabWidget* pages, const TVxPngImageList* images);
    // Frees the frame first: it still reaches its host while it goes.
    ~TVxChatFrameTabSheet() override;

    TVxChatFrame* Frame() const;
    int ImageIndex() const { return FImageIndex; }

    HRESULT IsActive(WordBool* result) override;
    HRESULT GetCaption(WideString* result) override;
    HRESULT SetFrame(QWidget* frame) override;
    // Sets the tab's picture index; the list argument is not used.
    HRESULT SetIcon(TVxPngImageList* images, std::int32_t index) override;
    HRESULT ShowFrame(WordBool show) override;
    // The tab's caption, JIDs of the default domain shortened.
    HRESULT SetCaption(const WideString& caption) override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    int Index() const;

    QTabWidget* FPages;
    const TVxPngImageList* FImages;
    int FImageIndex = -1;
    QPointer<QWidget> FFrame;
};

} // namespace vx::host
