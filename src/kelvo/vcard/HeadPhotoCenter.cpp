// The head-picture grid: rows 1 and 2 the system pictures, rows 4 and 5 the
// user's, rows 0 and 3 thin separators, column 0 hidden. Main thread only.
#include "kelvo/vcard/HeadPhotoCenter.h"

#include "Components/VxComponent/VxPictureImage.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/capture/ModifyGraphic.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/vcard/HeadImages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace vx::host {

namespace {

// Lays two picture lists out in one table, where the user picks, adds or deletes a picture.
// FillGrid maps the entries to cells in FCells, whose plain pointers belong to the centre's lists;
// preview, selection and deletion look the current cell up there. A successful add and a delete
// end in FillGrid, which drops the old pointers and maps the lists anew. The dialog stores no
// choice itself: its caller asks SelectedImage after the dialog was accepted.
constexpr int kRowHeight = 64;
constexpr int kLineWidth = 8;
// Above Qt::UserRole, where Qt leaves the roles to the program, so the image does not meet the
// roles Qt uses for text or icons.
constexpr int kPictureRole = Qt::UserRole + 1;

// Stretches a cell's picture into the cell inside the grid lines; the
// separator rows are drawn silver, the current cell framed.
class THeadPhotoDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the cell without calling the base class, so the style's own text and selection
    // painting do not appear.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (index.row() == 0 || index.row() == 3) {
            painter->fillRect(option.rect, QColor(0xC0, 0xC0, 0xC0));
            return;
        }
        // Half of kLineWidth comes off each side: a cell of 72 by 72 leaves 64 by 64 for the
        // picture.
        const QRect inner = option.rect.adjusted(kLineWidth / 2, kLineWidth / 2, -kLineWidth / 2, -kLineWidth / 2);
        const QImage image = index.data(kPictureRole).value<QImage>();
        if (!image.isNull())
            painter->drawImage(inner, image);
        // Selected counts as well as focused, so the chosen cell keeps its frame while a button
        // has the focus.
        if (option.state & QStyle::State_HasFocus || option.state & QStyle::State_Selected) {
            painter->setPen(QPen(option.palette.highlight(), 2));
            // A pen 2 wide reaches to both sides of its line; the rectangle is pulled in so that
            // the frame does not spill into the next cell.
            painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        }
    }
};

} // namespace

TfrmHeadPhotoCenter::TfrmHeadPhotoCenter(QWidget* owner, TVxHeadImageCenter* center)
    : TVxStandAloneForm(owner), FCenter(center ? center : HeadImageCenter())
{
    setObjectName("frmHeadPhotoCenter");
    setWindowTitle("Change head image");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    dgHeadPhoto = new QTableWidget(kRows, kColumns, this);
    dgHeadPhoto->setObjectName("dgHeadPhoto");
    dgHeadPhoto->horizontalHeader()->hide();
    dgHeadPhoto->verticalHeader()->hide();
    // The hidden column and the separator rows are thinner than a header allows by default.
    dgHeadPhoto->horizontalHeader()->setMinimumSectionSize(0);
    dgHeadPhoto->verticalHeader()->setMinimumSectionSize(0);
    dgHeadPhoto->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dgHeadPhoto->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dgHeadPhoto->setShowGrid(false);
    dgHeadPhoto->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgHeadPhoto->setSelectionMode(QAbstractItemView::SingleSelection);
    // Given the table as parent, because a view does not take ownership of its delegate.
    dgHeadPhoto->setItemDelegate(new THeadPhotoDelegate(dgHeadPhoto));
    dgHeadPhoto->setColumnWidth(0, 0);
    for (int column = 1; column < kColumns; ++column)
        dgHeadPhoto->setColumnWidth(column, kRowHeight + kLineWidth);
    for (int row = 0; row < kRows; ++row)
        dgHeadPhoto->setRowHeight(row, row == 0 ? kLineWidth : row == 3 ? 2 : kRowHeight + kLineWidth);
    int width = 0, height = 0;
    for (int column = 0; column < kColumns; ++column)
        width += dgHeadPhoto->columnWidth(column);
    for (int row = 0; row < kRows; ++row)
        height += dgHeadPhoto->rowHeight(row);
    // The scroll bars are off, so the table has to be as large as its cells: 0 + 4 * 72 = 288 wide
    // and 8 + 2 + 4 * 72 = 298 high, plus the frame on both sides.
    dgHeadPhoto->setFixedSize(width + 2 * dgHeadPhoto->frameWidth(), height + 2 * dgHeadPhoto->frameWidth());

    auto* frame = new QFrame(this);
    frame->setObjectName("TntShape1");
    frame->setStyleSheet("QFrame#TntShape1 { background: black; }");
    frame->setFixedSize(124, 124);
    imgBrowse = new TVxPictureImage(frame);
    imgBrowse->setObjectName("imgBrowse");
    // 120 by 120 at 2, 2 inside the frame of 124 leaves a black border 2 wide.
    imgBrowse->setGeometry(2, 2, 120, 120);
    imgBrowse->setStyleSheet("background: white;");
    auto* size = new QLabel("120 X 120", this);
    size->setAlignment(Qt::AlignHCenter);
    btnLoad = new QPushButton("&Add", this);
    btnLoad->setObjectName("btnLoad");
    btnDelete = new QPushButton("&Delete", this);
    btnDelete->setObjectName("btnDelete");
    auto* userHint = new QLabel("User-defined picture (of 8)", this);
    userHint->setObjectName("TntLabel2");
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");

    auto* side = new QVBoxLayout;
    side->addWidget(frame, 0, Qt::AlignHCenter);
    side->addWidget(size);
    side->addStretch();
    side->addWidget(userHint);
    side->addWidget(btnLoad);
    side->addWidget(btnDelete);
    auto* top = new QHBoxLayout;
    top->addWidget(dgHeadPhoto);
    top->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Ties the window to the layout's size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(dgHeadPhoto, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { CurrentCellChanged(row, column); });
    connect(btnLoad, &QPushButton::clicked, this, [this] { btnLoadClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because it ends in CurrentCellChanged, which uses the preview and the Delete
    // button.
    FillGrid();
}

TVxHeadImage* TfrmHeadPhotoCenter::SelectedImage() const
{
    // Qt gives -1 for both when there is no current cell; the range test catches that before the
    // array is indexed. A cell without a picture gives null too.
    const int row = dgHeadPhoto->currentRow(), column = dgHeadPhoto->currentColumn();
    if (row < 0 || row >= kRows || column < 0 || column >= kColumns)
        return nullptr;
    return FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void TfrmHeadPhotoCenter::FillGrid()
{
    // The old pointers may belong to entries freed since the last fill, so none is carried over.
    FCells = {};
    // Holds back currentCellChanged until the function ends, so that no handler runs on a
    // half-filled grid.
    const QSignalBlocker quiet(dgHeadPhoto);
    dgHeadPhoto->clearContents();
    TVxConfigData* config = GlobalConfigData();
    const WideString last =
        config ? config->Get(config->UserStore(), Con_User_HeadImageLastSelect) : WideString();
    const QString lastName = QString::fromStdU16String(last);
    int currentRow = -1, currentColumn = -1;
    auto place = [&](TVxHeadImageList& list, int firstRow) {
        for (int i = 0; i < list.Count(); ++i) {
            // Four pictures to a row, from column 1 on: index 5 of the user's list (firstRow 4)
            // lands in row 5, column 2.
            const int row = firstRow + (i <= 3 ? 0 : 1), column = i % 4 + 1;
            TVxHeadImage* entry = list.GetItem(i);
            FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = entry;
            // A later match replaces an earlier one, so when both lists have the file name the
            // user's picture becomes current.
            if (!lastName.isEmpty() && QString::fromStdString(entry->FileName()).compare(lastName, Qt::CaseInsensitive) == 0) {
                currentRow = row;
                currentColumn = column;
            }
        }
    };
    if (FCenter) {
        place(FCenter->SystemImages(), 1);
        place(FCenter->UserImages(), 4);
    }
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            auto* item = new QTableWidgetItem;
            TVxHeadImage* entry = FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            if (entry && entry->Picture() && entry->Picture()->Bitmap()) {
                item->setData(kPictureRole, *entry->Picture()->Bitmap());
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            } else {
                // Only cells with a picture can be chosen.
                item->setFlags(Qt::NoItemFlags);
            }
            dgHeadPhoto->setItem(row, column, item);
        }
    // No match leaves currentRow at -1, which is tested before it serves as an index. The fallback
    // is the cell of the first system picture.
    if (currentRow < 0 || !FCells[static_cast<std::size_t>(currentRow)][static_cast<std::size_t>(currentColumn)]) {
        currentRow = 1;
        currentColumn = 1;
    }
    dgHeadPhoto->setCurrentCell(currentRow, currentColumn);
    // Called directly, as the table's own signal is still blocked here.
    CurrentCellChanged(currentRow, currentColumn);
}

void TfrmHeadPhotoCenter::CurrentCellChanged(int row, int column)
{
    TVxHeadImage* entry = nullptr;
    if (row >= 0 && row < kRows && column >= 0 && column < kColumns)
        entry = FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
    imgBrowse->LoadPicture(entry ? entry->Picture() : nullptr);
    // Rows 4 and 5 alone hold the user's pictures, so a system picture never enables Delete.
    btnDelete->setEnabled(row > 3 && entry != nullptr);
}

void TfrmHeadPhotoCenter::btnLoadClick()
{
    if (!FCenter)
        return;
    const QString file = AskOpenPictureFile(this);
    // Nothing has changed yet, so a cancelled choice or a window retired in the meantime just ends
    // here.
    if (file.isEmpty() || IsRetired(this))
        return;
    TVxHeadImage* entry = nullptr;
    try {
        TfrmModifyGraphic crop;
        crop.LoadFromFile(file);
        // A logout while the crop runs retires the window this one stands over.
        if (crop.exec() != QDialog::Accepted || IsRetired(this))
            return;
        entry = FCenter->AddUserImage(crop.GetResultBitmap());
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "head picture: %s", e.what());
        ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
        return;
    }
    // FillGrid makes the last chosen picture current, not the new one, so the new entry is then
    // looked up by its address in the fresh cells. A null entry (no user logged in) matches no
    // cell.
    FillGrid();
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
            if (entry && FCells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == entry) {
                dgHeadPhoto->setCurrentCell(row, column);
                // setCurrentCell emits no signal when the cell is already the current one; the
                // direct call updates the preview in that case too.
                CurrentCellChanged(row, column);
            }
    dgHeadPhoto->setFocus();
}

void TfrmHeadPhotoCenter::btnDeleteClick()
{
    TVxHeadImage* entry = SelectedImage();
    // Holds the rule of the Delete button here as well: rows up to 3 are not the user's.
    if (!entry || !FCenter || dgHeadPhoto->currentRow() <= 3)
        return;
    try {
        FCenter->DeleteUserImage(entry);
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "head picture index: %s", e.what());
        ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
    }
    // Needed after a failure as well: DeleteUserImage frees the entry before it writes the index,
    // so the pointer in FCells is dead even when the write raised.
    FillGrid();
    dgHeadPhoto->setFocus();
}

void TfrmHeadPhotoCenter::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    // Puts the keyboard on the grid, so the arrow keys choose a picture at once.
    dgHeadPhoto->setFocus();
}

} // namespace vx::host
