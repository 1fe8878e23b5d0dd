// The drawings of a capture. Main thread only.
#include "kelvo/capture/LayerCenter.h"

namespace vx::host {

// Keeps the drawings in the order they were made: Add puts a new one at the end, painting reads
// them by index from the front, and DeleteLast takes the newest away first.
void TLayerCenter::Add(TCapturePoint start, TCapturePoint end, const QString& text, const TDrawStyle& style,
                       std::uint8_t drawType)
{
    auto item = std::make_unique<TDrawDate>();
    item->StartPoint = start;
    item->EndPoint = end;
    item->Text = text;
    item->Style = style;
    item->DrawType = drawType;
    FItems.push_back(std::move(item));
}

const TDrawDate* TLayerCenter::Items(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    // The list keeps ownership; the pointer ends with its drawing.
    return FItems[static_cast<std::size_t>(index)].get();
}

bool TLayerCenter::DeleteLast()
{
    if (FItems.empty())
        return false;
    FItems.pop_back();
    return true;
}

} // namespace vx::host
