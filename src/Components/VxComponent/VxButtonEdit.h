// An edit box with a square PNG button at its right end (search boxes), that
// filters as the user types or when the button is clicked. Main thread only.
#pragma once

#include "Components/VxComponent/VxPngSpeedButton.h"

#include <QLineEdit>

#include <functional>

namespace vx {

enum TVxFilterState { fsNone, fsAutoFilter, fsUserFilter };

class TVxCustomButtonEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TVxCustomButtonEdit(QWidget* parent = nullptr);

    TVxPngSpeedButton* Button() const { return FButton; }
    // fsAutoFilter: every change of the text filters; fsUserFilter: the button does.
    TVxFilterState FilterState() const { return FFilterState; }
    void SetFilterState(TVxFilterState state) { FFilterState = state; }

    // A click of the button: DoButtonClick, focus to the edit, then DoFilter
    // with fsUserFilter.
    void ButtonClick();

protected:
    virtual void DoFilter() = 0;
    virtual void DoButtonClick() = 0;

    void resizeEvent(QResizeEvent* event) override;
    // Square inside the frame at the right end; the text margin follows.
    void PlaceButton();

private:
    TVxPngSpeedButton* FButton;
    TVxFilterState FFilterState = fsNone;
};

class TVxButtonEdit : public TVxCustomButtonEdit {
    Q_OBJECT
public:
    using TVxCustomButtonEdit::TVxCustomButtonEdit;

    bool ButtonVisible() const { return !Button()->isHidden(); }
    void SetButtonVisible(bool visible);
    bool Flat() const { return Button()->Flat(); }
    void SetFlat(bool flat) { Button()->SetFlat(flat); }
    QImage PngImage() const { return Button()->PngImage(); }
    void SetPngImage(const QImage& image) { Button()->SetPngImage(image); }

    std::function<void(TVxButtonEdit*)> OnButtonClick;
    std::function<void(TVxButtonEdit*)> OnFilter;

protected:
    void DoFilter() override;
    void DoButtonClick() override;
};

} // namespace vx
