// A list of PNG pictures addressed by index: the program's image lists (all
// pictures of one size) and its image collection (any sizes). It announces
// every change of its pictures (Changed). Main thread only.
#pragma once

#include <QImage>
#include <QObject>

#include <vector>

namespace vx::host {

class TVxPngImageList : public QObject {
    Q_OBJECT
public:
    // Pictures of that size; 0 x 0 for a collection of any sizes.
    explicit TVxPngImageList(int width = 0, int height = 0, QObject* parent = nullptr)
        : QObject(parent), FWidth(width), FHeight(height) {}

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return static_cast<int>(FImages.size()); }
    // The picture, or a null image outside 0..Count-1.
    QImage Get(int index) const;

    // A picture of another size is scaled to the list's size.
    int Add(const QImage& image);
    // Before `index`; at the end when index is Count. Raises outside 0..Count.
    void Insert(int index, const QImage& image);
    // A new size for every picture: the pictures are scaled to it.
    void SetSize(int width, int height);
    void Replace(int index, const QImage& image);
    void Delete(int index);
    void Clear();
    // All pictures at once (one change).
    void Assign(std::vector<QImage> images);

    // Pictures of disabled controls are drawn gray.
    bool GrayWhenDisabled = false;
signals:
    // After every change of the pictures.
    void Changed();

private:
    QImage Fit(const QImage& image) const;

    int FWidth;
    int FHeight;
    std::vector<QImage> FImages;
};

} // namespace vx::host
