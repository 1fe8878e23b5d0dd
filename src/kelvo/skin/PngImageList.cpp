// Main thread only.
#include "kelvo/skin/PngImageList.h"

#include <stdexcept>

namespace vx::host {

// Pixels are shared until one side writes, so a caller may paint on the returned copy without
// altering the list.
QImage TVxPngImageList::Get(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return FImages[static_cast<std::size_t>(index)];
}

QImage TVxPngImageList::Fit(const QImage& image) const
{
    // A size of 0 x 0 keeps pictures as they come. Otherwise the aspect ratio is given up: a 40 x
    // 20 picture is squeezed into a 20 x 20 list.
    if (FWidth <= 0 || FHeight <= 0 || image.isNull() || image.size() == QSize(FWidth, FHeight))
        return image;
    return image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int TVxPngImageList::Add(const QImage& image)
{
    FImages.push_back(Fit(image));
    emit Changed();
    // Counted after Changed, so the result is the new picture's index only if no slot adds or
    // deletes pictures.
    return Count() - 1;
}

void TVxPngImageList::Replace(int index, const QImage& image)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("image index out of range");
    FImages[static_cast<std::size_t>(index)] = Fit(image);
    emit Changed();
}

void TVxPngImageList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("image index out of range");
    FImages.erase(FImages.begin() + index);
    emit Changed();
}

void TVxPngImageList::Clear()
{
    FImages.clear();
    emit Changed();
}

void TVxPngImageList::Assign(std::vector<QImage> images)
{
    for (QImage& image : images)
        image = Fit(image);
    FImages = std::move(images);
    emit Changed();
}

void TVxPngImageList::Insert(int index, const QImage& image)
{
    // Unlike Replace and Delete, index may equal Count, which appends.
    if (index < 0 || index > Count())
        throw std::out_of_range("image index out of range");
    FImages.insert(FImages.begin() + index, Fit(image));
    emit Changed();
}

void TVxPngImageList::SetSize(int width, int height)
{
    if (width == FWidth && height == FHeight)
        return;
    FWidth = width;
    FHeight = height;
    // Works from the stored pictures, as no originals are kept: shrinking and then enlarging loses
    // detail.
    for (QImage& image : FImages)
        image = Fit(image);
    emit Changed();
}

} // namespace vx::host
