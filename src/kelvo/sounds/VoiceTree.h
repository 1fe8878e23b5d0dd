// The editor of the sound table on the options dialog's "Voice" page: one
// row per entry of GlobalVoice (type, state, file), a check box per row that
// switches the sound on or off at once. Nothing reaches the store before
// SaveVoices. Main thread only.
#pragma once

#include "kelvo/base/VirtualTree.h"

#include <functional>

namespace vx::host {

struct TVxVoiceData;

class TVxVoiceTree : public TVxVirtualTree {
public:
    static constexpr int ColType = 0;
    static constexpr int ColState = 1;
    static constexpr int ColFileName = 2;

    // Made on the panel and filling it; empty until LoadVoices.
    explicit TVxVoiceTree(QWidget* panel);
    ~TVxVoiceTree() override;

    // One row per entry of GlobalVoice, in table order; none without it.
    void LoadVoices();
    // Saves GlobalVoice to the store; nothing without it.
    void SaveVoices();

    // The entry of the focused and selected row, or none.
    TVxVoiceData* SelectedVoice() const;
    // The entry of a row (either model's index), or none.
    TVxVoiceData* VoiceOf(const QModelIndex& node) const;
    // "Chang Voice": the selected row's sound gets that file; false without one.
    bool ChangeSelectedFile(const WideString& file);
    int NodeCount() const;

    // After every click on the tree, wherever it fell.
    std::function<void(TVxVoiceTree* sender)> OnClickNode;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    class TModel;
    TModel* FModel;
};

} // namespace vx::host
