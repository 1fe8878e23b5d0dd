// The drawings made on a captured picture, in drawing order, and the record
// that describes one drawing (also the control's current tool settings).
// Main thread only.
#pragma once

#include "kelvo/capture/ScreenGeometry.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace vx::host {

enum : std::uint8_t { dtSelection = 0, dtRectangle = 1, dtEllipse = 2, dtText = 3, dtArrow = 4 };
enum : std::uint8_t { bsSolid = 0, bsClear = 1 };
enum : std::uint8_t { pmCopy = 4, pmNotXor = 15 };
enum : std::uint8_t { psSolid = 0, psDash = 1 };

// How a drawing is drawn. A text keeps the face, size and colour its box had.
struct TDrawStyle {
    QColor BrushColor = Qt::red;
    std::uint8_t BrushStyle = bsClear;
    QColor PenColor = Qt::red;
    std::uint8_t PenMode = pmNotXor;
    std::uint8_t PenStyle = psSolid;
    std::int32_t PenWidth = 1;
    QFont Font;
    QColor FontColor = Qt::red;
};

// One drawing: where the mouse went down and up (control coordinates), its
// kind, its style and, for a text, its lines joined by CR LF.
struct TDrawDate {
    TCapturePoint StartPoint;
    TCapturePoint EndPoint;
    std::uint8_t DrawType = dtSelection;
    TDrawStyle Style;
    QString Text;
};

class TLayerCenter {
public:
    // Appends a copy made of these values.
    void Add(TCapturePoint start, TCapturePoint end, const QString& text, const TDrawStyle& style,
             std::uint8_t drawType);
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    // The drawing at `index`; none when the list is empty or outside it.
    const TDrawDate* Items(int index) const;
    // Drops the last drawing; false when there was none.
    bool DeleteLast();

private:
    std::vector<std::unique_ptr<TDrawDate>> FItems;
};

} // namespace vx::host
