// The smiley picker: a frameless tool window showing the pack "Default" as a
// grid of pictures; the composer places it at its smiley button and takes the
// chosen smiley. One picker for the program, made by the main window at start
// and freed at its end. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/smiley/SmileyAddList.h"

#include <QTimer>

#include <functional>
#include <vector>

class QLabel;

namespace vx::host {

class TfrmSend;

// The draw grid under the pictures: its lines and the highlighted current cell.
class TVxSmileyGrid : public QWidget {
public:
    explicit TVxSmileyGrid(QWidget* owner);

    void SetGrid(int columns, int rows, int columnWidth, int rowHeight);
    int ColCount() const { return FColumns; }
    int RowCount() const { return FRows; }
    int DefaultColWidth() const { return FColumnWidth; }
    int DefaultRowHeight() const { return FRowHeight; }
    int GridLineWidth() const { return 1; }
    // The cell's rectangle inside the lines.
    QRect CellRect(int column, int row) const;
    void SetCurrent(int column, int row);
    int Col() const { return FCol; }
    int Row() const { return FRow; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FColumns = 8;
    int FRows = 6;
    int FColumnWidth = 30;
    int FRowHeight = 25;
    int FCol = 0;
    int FRow = 0;
};

class TfrmSmileyAdd : public TVxStandAloneEventForm {
public:
    explicit TfrmSmileyAdd(QWidget* owner = nullptr);
    ~TfrmSmileyAdd() override;

    // Rebuilds the pictures: none while message\showpicture is off, else the
    // pack "Default" (also when its index is missing), the window sized to its grid.
    void Reload();
    void HidePicker();

    // A picture was clicked; the picker then hides unless Ctrl is held.
    std::function<void(TfrmSmileyAdd& picker, const TVxSmileyItem& item)> OnSmileyChosen;
    // The picker was hidden (set by the composer that showed it).
    std::function<void()> OnHide;
    // Whether Ctrl is held now: the keyboard's state, read from the window
    // system, unless a test reads another.
    std::function<bool()> CtrlHeld;

    const TVxSmileyAddList& List() const { return FList; }
    // The picture controls, in list order.
    const std::vector<QLabel*>& Pictures() const { return FPictures; }

    TVxSmileyGrid* grdSmileyAdd = nullptr;
    QTimer timCheckAcitveForm;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    void CheckActive();
    void PictureClicked(int index);
    void SetTopmost(bool on);

    TVxSmileyAddList FList;
    std::vector<QLabel*> FPictures;
    std::int32_t FConfigHook = 0;
};

// The picker, made on first use.
TfrmSmileyAdd* GetSmileyAddForm();
// The picker when it was made; none otherwise.
TfrmSmileyAdd* FindSmileyAddForm();
// Hides the picker when it is showing.
void HideSmileyForm();
// Frees the picker (the main window's end); the next GetSmileyAddForm makes a new one.
void FreeSmileyAddForm();

// The composer's smiley button shows the picker above it (below when there is
// no room above the mouse) and inserts the chosen smiley; the chat views'
// picture loader finds smileys in the picker's pack.
void InstallSmileyPicker();

} // namespace vx::host
