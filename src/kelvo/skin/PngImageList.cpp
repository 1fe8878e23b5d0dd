// Main thread only.
#include "kelvo/skin/PngImageList.h"

#include <stdexcept>

namespace vx::host {

QImage TVxPngImageList::Get(int index) const
{
    if (index < 0 || index >= Count())
        return {};
    return FImages[static_cast<std::size_t>(index)];
}

QImage TVxPngImageList::Fit(const QImage& image) const
{
    if (FWidth <= 0 || FHeight <= 0 || image.isNull() || image.size() == QSize(FWidth, FHeight))
        return image;
    return image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

int TVxPngImageList::Add(const QImage& image)
{
    FImages.push_back(Fit(image));
    Changed();
    return Count() - 1;
}

void TVxPngImageList::Replace(int index, const QImage& image)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("image index out of range");
    FImages[static_cast<std::size_t>(index)] = Fit(image);
    Changed();
}

void TVxPngImageList::Delete(int index)
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("image index out of range");
    FImages.erase(FImages.begin() + index);
    Changed();
}

void TVxPngImageList::Clear()
{
    FImages.clear();
    Changed();
}

void TVxPngImageList::Assign(std::vector<QImage> images)
{
    for (QImage& image : images)
        image = Fit(image);
    FImages = std::move(images);
    Changed();
}

void TVxPngImageList::Changed()
{
    if (OnChange)
        OnChange();
}

} // namespace vx::host
