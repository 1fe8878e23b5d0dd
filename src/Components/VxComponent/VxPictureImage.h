// A control showing one picture (an IVxPicture: bitmap, JPEG, GIF, PNG or
// icon), stretched to its size. Main thread only.
#pragma once

#include <QByteArray>
#include <QLabel>

#include <cstdint>

namespace vx {

struct IVxPicture;
template <class T>
class ComPtr;

class TVxPictureImage : public QLabel {
    Q_OBJECT
public:
    explicit TVxPictureImage(QWidget* parent = nullptr);

    // Empties the control, then shows the picture decoded as its kind says.
    // A picture of no known kind, or whose bytes are not of its kind, leaves
    // the control empty (false, with a log line for the latter).
    bool LoadPicture(IVxPicture* picture);
    // A new picture holding what is shown (its bytes and kind); an empty one
    // when nothing is shown.
    ComPtr<IVxPicture> GetPicture() const;

    bool IsEmpty() const { return FKind == 0; }

private:
    QByteArray FBytes;
    // A TVxPictureType; 0 while empty.
    std::int32_t FKind = 0;
};

} // namespace vx
