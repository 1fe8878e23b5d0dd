// Main thread only.
#include "kelvo/sounds/VoiceTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/language/Language.h"
#include "kelvo/sounds/Voice.h"

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QHeaderView>
#include <QMouseEvent>

#include <vector>

namespace vx::host {

// One row per entry of the table the rows were loaded from; a row whose
// table is no longer GlobalVoice shows nothing.
class TVxVoiceTree::TModel : public QAbstractItemModel {
public:
    using QAbstractItemModel::QAbstractItemModel;

    // The rows are plain pointers into the table's entries. After Load or Clear on that table they
    // point at freed memory, so Reset has to follow before the rows are read again. A null voice
    // gives an empty model.
    void Reset(TVxVoice* voice)
    {
        beginResetModel();
        FVoice = voice;
        FRows.clear();
        for (std::int32_t i = 0; voice && i < voice->Count(); ++i)
            FRows.push_back(voice->GetItem(i));
        endResetModel();
    }
    TVxVoiceData* Voice(const QModelIndex& index) const
    {
        // The table is compared by address and not read, so the check holds up after the table has
        // been destroyed and GlobalVoice cleared. The row pointer is handed out only after that.
        if (!index.isValid() || index.model() != this || static_cast<std::size_t>(index.row()) >= FRows.size() ||
            !FVoice || FVoice != GlobalVoice())
            return nullptr;
        return FRows[static_cast<std::size_t>(index.row())];
    }
    // Covers the whole row, since switching a sound changes the check box in the first column and
    // the state text in the second.
    void Touch(int row) { emit dataChanged(index(row, 0), index(row, ColFileName)); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= 3)
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // Rows have no children, so the list stays flat. The count does not ask whether the table
        // is still the global one: after a logout the rows remain, but blank, until the next
        // Reset.
        return parent.isValid() ? 0 : static_cast<int>(FRows.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        // Has to agree with data and setData, which also handle the check state in this column
        // alone.
        if (index.column() == ColType)
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const TVxVoiceData* voice = Voice(index);
        if (!voice)
            return {};
        if (role == Qt::CheckStateRole && index.column() == ColType)
            return voice->Open ? Qt::Checked : Qt::Unchecked;
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
            return {};
        QString text;
        switch (index.column()) {
        case ColType: text = QString::fromStdU16String(voice->Name); break;
        case ColState: text = QString::fromStdU16String(voice->StateText); break;
        // A full path comes through SoundFilePath unchanged; a bare name is shown with its folder.
        default: text = QString::fromStdU16String(SoundFilePath(voice->FileName, FVoice->SoundsFolder())); break;
        }
        // Names and paths come from the sound files' list: a tooltip shows them as text.
        return role == Qt::ToolTipRole ? OutsideToolTip(text) : text;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        const TVxVoiceData* voice = Voice(index);
        if (!voice || role != Qt::CheckStateRole || index.column() != ColType)
            return false;
        // Only Qt::Checked switches the sound on; any other value switches it off. Going through
        // SetOpen keeps the state text in step, and the store is not touched.
        FVoice->SetOpen(voice->Kind, value.toInt() == Qt::Checked);
        Touch(index.row());
        return true;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // In the order of ColType, ColState and ColFileName, 0 to 2; translated at each call, not
        // once.
        static const char16_t* const names[] = {u"Voice Type", u"Voice state", u"Voice FileName"};
        return section >= 0 && section < 3 ? QString::fromStdU16String(TranslateText(names[section])) : QVariant();
    }

private:
    TVxVoice* FVoice = nullptr;
    std::vector<TVxVoiceData*> FRows;
};

// The tree is the model's QObject parent and deletes it, which is why FModel is a plain pointer
// and the destructor has nothing to do.
TVxVoiceTree::TVxVoiceTree(QWidget* panel) : TVxVirtualTree(panel), FModel(new TModel(this))
{
    setObjectName("VoiceTree");
    DockAsTable(panel, FModel, QAbstractItemView::SingleSelection, {150, 80, 280}, false); // type, state, file
    // Long paths keep their folder start and the file name.
    setTextElideMode(Qt::ElideMiddle);
}

TVxVoiceTree::~TVxVoiceTree() = default;

void TVxVoiceTree::LoadVoices() { FModel->Reset(GlobalVoice()); }

void TVxVoiceTree::SaveVoices()
{
    if (TVxVoice* voice = GlobalVoice())
        voice->Save();
}

TVxVoiceData* TVxVoiceTree::VoiceOf(const QModelIndex& node) const
{
    // An index may come from the model itself or from a proxy the view shows. A proxy can map only
    // its own indexes, so the index's model is compared before mapToSource; an index of any other
    // model gives none.
    if (node.model() == FModel)
        return FModel->Voice(node);
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model());
    return proxy && node.model() == proxy ? FModel->Voice(proxy->mapToSource(node)) : nullptr;
}

TVxVoiceData* TVxVoiceTree::SelectedVoice() const { return VoiceOf(GetSelectedNode()); }

bool TVxVoiceTree::ChangeSelectedFile(const WideString& file)
{
    // A row yields an entry only while its table is GlobalVoice, so the kind is looked up below in
    // the same table the row came from.
    const TVxVoiceData* voice = SelectedVoice();
    TVxVoice* table = GlobalVoice();
    if (!voice || !table)
        return false;
    table->SetFileName(voice->Kind, file);
    // The entry was changed past the model, which sends no dataChanged for it; the repaint makes
    // the view read the new path.
    viewport()->update();
    return true;
}

// Counts the model's own rows, whatever a proxy in between may show.
int TVxVoiceTree::NodeCount() const { return FModel->rowCount(); }

void TVxVoiceTree::mouseReleaseEvent(QMouseEvent* e)
{
    // The base class goes first, so that the handler sees what the release has changed, such as a
    // toggled check box.
    TVxVirtualTree::mouseReleaseEvent(e);
    if (OnClickNode)
        OnClickNode(this);
}

} // namespace vx::host
