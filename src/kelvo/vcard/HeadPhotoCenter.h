// The dialog "Change head image": the system pictures and the user's own in
// one grid, a preview, the user's pictures added (cropped from a picture
// file) and deleted. Main thread only.
#pragma once

#include "kelvo/base/Form.h"

#include <array>

class QLabel;
class QPushButton;
class QTableWidget;

namespace vx {
class TVxPictureImage;
}

namespace vx::host {

class TVxHeadImage;
class TVxHeadImageCenter;

class TfrmHeadPhotoCenter : public TVxStandAloneForm {
public:
    // Shows the pictures of `center` (the program's centre by default).
    explicit TfrmHeadPhotoCenter(QWidget* owner = nullptr, TVxHeadImageCenter* center = nullptr);

    // The entry under the grid's current cell; none.
    TVxHeadImage* SelectedImage() const;
    // Places every picture anew and makes the last chosen one current.
    void FillGrid();

    static constexpr int kRows = 6;
    static constexpr int kColumns = 5;

    QTableWidget* dgHeadPhoto;
    TVxPictureImage* imgBrowse;
    QPushButton* btnLoad;
    QPushButton* btnDelete;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CurrentCellChanged(int row, int column);
    void btnLoadClick();
    void btnDeleteClick();

    TVxHeadImageCenter* FCenter;
    std::array<std::array<TVxHeadImage*, kColumns>, kRows> FCells{};
};

} // namespace vx::host
