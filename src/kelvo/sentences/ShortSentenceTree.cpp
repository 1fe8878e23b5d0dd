// Main thread only.
#include "kelvo/sentences/ShortSentenceTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "kelvo/sentences/ModifySentence.h"
#include "kelvo/sentences/ShortSentence.h"

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>

#include <algorithm>
#include <memory>
#include <vector>

namespace vx::host {

// One row per node; the texts are read from the sentence each time, so a
// changed sentence shows at the next paint.
class TVxShortSentenceTree::TModel : public QAbstractItemModel {
public:
    // Pairs a sentence with the mark that the dialog changed it. The reference is the row's own,
    // so a sentence already taken off the list stays readable until its row is removed too.
    struct TNode {
        bool Changed = false;
        ComPtr<IVxShortSentence> Sentence;
    };

    using QAbstractItemModel::QAbstractItemModel;

    // The reset tells the view that all its indexes are void, so an index taken before a reload
    // must not be used after it.
    void Reset(std::vector<TNode> nodes)
    {
        beginResetModel();
        FNodes = std::move(nodes);
        endResetModel();
    }
    // The row is not checked here; DeleteNodes passes only rows of valid indexes, each of them
    // once.
    void RemoveRow(int row)
    {
        beginRemoveRows({}, row, row);
        FNodes.erase(FNodes.begin() + row);
        endRemoveRows();
    }
    void Touch(int row)
    {
        FNodes[static_cast<size_t>(row)].Changed = true;
        // Announces columns 0 to 2, the whole row, because the dialog can change the text, the
        // group and the hot key together.
        emit dataChanged(index(row, 0), index(row, ColShortCut));
    }
    // Gives nullptr for an invalid index or a row past the end, which the callers test for. The
    // pointer leads into FNodes and is good only until the next Reset or RemoveRow.
    const TNode* Node(const QModelIndex& index) const
    {
        return index.isValid() && static_cast<size_t>(index.row()) < FNodes.size()
                   ? &FNodes[static_cast<size_t>(index.row())]
                   : nullptr;
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= 3)
            return {};
        return createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // Rows have no children; together with the empty parent() this makes the model a flat
        // table.
        return parent.isValid() ? 0 : static_cast<int>(FNodes.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const TNode* node = Node(index);
        if (!node || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        const TShortSentenceRecord record = ReadShortSentence(node->Sentence.Get());
        // The tip gives the sentence in whichever column the mouse is, not the text of that cell.
        if (role == Qt::ToolTipRole)
            return OutsideToolTip(record.Sentence);
        switch (index.column()) {
        case ColSentence:
            return QString::fromStdU16String(record.Sentence);
        // An empty group only looks like the default one here; the sentence itself keeps the empty
        // text.
        case ColGroup:
            return QString::fromStdU16String(record.Group.empty() ? TranslateText(u"Default Group") : record.Group);
        // Stands for the hot-key column, since index() makes no columns beyond 0 to 2.
        default:
            return QString::fromStdU16String(SentenceShortCutText(static_cast<std::uint16_t>(record.ShortCut)));
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char16_t* const names[] = {u"Sentence", u"SentenceGroup", u"SentenceShortCut"};
        return section >= 0 && section < 3 ? QString::fromStdU16String(TranslateText(names[section])) : QVariant();
    }

private:
    std::vector<TNode> FNodes;
};

namespace {

// The index of the tree's own model behind a node of the view (either kind).
QModelIndex SourceOf(const QAbstractItemModel* view, const QAbstractItemModel* own, const QModelIndex& node)
{
    // The view may show the model directly or through a proxy. An index of the own model passes
    // unchanged, one of the view's proxy is mapped, and anything else, an invalid index included,
    // comes out invalid, which Node() answers with nullptr.
    if (node.model() == own)
        return node;
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view);
    return proxy && node.model() == view ? proxy->mapToSource(node) : QModelIndex();
}

} // namespace

TVxShortSentenceTree::TVxShortSentenceTree(QWidget* panel)
    : TVxVirtualTree(panel, TVxTreeForm::DoubleClick), FModel(new TModel(this))
{
    setObjectName("ShortSentenceTree");
    DockAsTable(panel, FModel, QAbstractItemView::ExtendedSelection, {200, 80, 80}, true); // sentence, group, key
    setMouseTracking(true); // hot tracking
    setAutoScroll(true);
}

TVxShortSentenceTree::~TVxShortSentenceTree() = default;

void TVxShortSentenceTree::LoadSentences()
{
    std::vector<TModel::TNode> nodes;
    if (TVxShortSentenceList* list = ShortSentenceList())
        for (const auto& sentence : list->Sentences())
            nodes.push_back({false, sentence});
    // Also runs when there is no list, which clears a tree filled earlier. Each reload starts with
    // all Changed marks off.
    FModel->Reset(std::move(nodes));
}

bool TVxShortSentenceTree::AddSentence(const WideString& jid) { return AddSentenceByDialog(jid); }

// Fills the dialog from the sentence and, after OK, writes four values back into the same object,
// so the list has them without a further step. Returns false without a usable node or on cancel,
// with the sentence untouched.
bool TVxShortSentenceTree::EditSelected()
{
    const QModelIndex source = SourceOf(model(), FModel, GetSelectedNode());
    const TModel::TNode* data = FModel->Node(source);
    if (!data)
        return false;
    // The sentence, the row and the old values are copied because `data` points into the model,
    // whose rows may change while the dialog runs.
    const ComPtr<IVxShortSentence> sentence = data->Sentence;
    const int row = source.row();
    const TShortSentenceRecord old = ReadShortSentence(sentence.Get());
    // On the heap: the window it stands over may be retired while it runs.
    THeapDialog<TfrmModifySentence> dialog(QApplication::activeWindow());
    dialog->setWindowTitle(Tr(u"modify shortsentence"));
    dialog->SetGroup(old.Group);
    dialog->SetJID(old.JID);
    dialog->SetShortCut(old.ShortCut);
    dialog->SetSendDirect(old.SendDirect != 0);
    dialog->SetSentence(old.Sentence);
    if (dialog.Exec() != QDialog::Accepted)
        return false;
    // The JID stays: the dialog offers no choice of conversation, and a
    // scope set by a plugin must not be lost.
    OleCheck(sentence->Set_Group(dialog->Group()));
    OleCheck(sentence->Set_ShortCut(dialog->ShortCut()));
    OleCheck(sentence->Set_SendDirect(ToWordBool(dialog->SendDirect())));
    OleCheck(sentence->Set_Sentence(dialog->Sentence()));
    // The row is marked only if it still holds this very sentence; after a reload or a deletion
    // during the dialog, that number may belong to another one or to none.
    if (FModel->Node(FModel->index(row, 0)) && FModel->Node(FModel->index(row, 0))->Sentence.Get() == sentence.Get())
        FModel->Touch(row);
    return true;
}

// Only the list lets go of the sentence. The node still refers to it until DeleteNodes runs, so
// this step has to come first: afterwards the node no longer leads to a sentence.
void TVxShortSentenceTree::DeleteSentence(const QModelIndex& node)
{
    IVxShortSentence* sentence = SentenceOf(node);
    if (TVxShortSentenceList* list = ShortSentenceList(); list && sentence)
        list->RemoveItem(sentence);
}

void TVxShortSentenceTree::DeleteNodes(const QModelIndexList& nodes)
{
    // Row numbers are collected before anything is removed, since a removal shifts the rows that
    // the given indexes stand for.
    std::vector<int> rows;
    for (const QModelIndex& node : nodes) {
        const QModelIndex source = SourceOf(model(), FModel, node);
        if (source.isValid())
            rows.push_back(source.row());
    }
    std::sort(rows.begin(), rows.end());
    // Several cells of one row in `nodes` must remove that row only once.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Goes from the bottom up so that the remaining numbers stay right: rows 1 and 3 go as 3, then
    // 1. The other way round, removing 1 would turn row 3 into row 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        FModel->RemoveRow(*it);
}

void TVxShortSentenceTree::SaveSentences()
{
    // Without a current list there is nothing to save, and no error is raised.
    if (TVxShortSentenceList* list = ShortSentenceList())
        OleCheck(list->Save());
}

QModelIndexList TVxShortSentenceTree::SelectedNodes() const
{
    QModelIndexList nodes = selectionModel()->selectedRows(0);
    // The selection model promises no row order, so it is made here. The rows are those of the
    // view.
    std::sort(nodes.begin(), nodes.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return nodes;
}

// The pointer is borrowed from the node; a caller who needs the sentence after the node is gone
// must take a reference.
IVxShortSentence* TVxShortSentenceTree::SentenceOf(const QModelIndex& node) const
{
    const TModel::TNode* data = FModel->Node(SourceOf(model(), FModel, node));
    return data ? data->Sentence.Get() : nullptr;
}

bool TVxShortSentenceTree::Changed(const QModelIndex& node) const
{
    const TModel::TNode* data = FModel->Node(SourceOf(model(), FModel, node));
    return data && data->Changed;
}

int TVxShortSentenceTree::NodeCount() const { return FModel->rowCount(); }

void TVxShortSentenceTree::DoVTDbClickEvent(const QModelIndex& node)
{
    TVxVirtualTree::DoVTDbClickEvent(node);
    // Opens the dialog for the selected node, as GetSelectedNode reports it, and not for `node`
    // itself.
    EditSelected();
}

} // namespace vx::host
