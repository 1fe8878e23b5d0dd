// The tree of the options dialog's short-sentence page: one node per sentence
// of the login's list (text, group, hot key), and the add, modify, delete and
// save steps the page runs on it. Changes reach the list at once and the file
// only through SaveSentences. Main thread only.
#pragma once

#include "kelvo/base/VirtualTree.h"
#include "kelvo/com/VxMainLibrary.h"

#include <QModelIndexList>

namespace vx::host {

class TVxShortSentenceTree : public TVxVirtualTree {
public:
    static constexpr int ColSentence = 0;
    static constexpr int ColGroup = 1;
    static constexpr int ColShortCut = 2;

    // Made on the panel and filling it; empty until LoadSentences.
    explicit TVxShortSentenceTree(QWidget* panel);
    ~TVxShortSentenceTree() override;

    // One node per sentence of the login's list, in list order (none without a list).
    void LoadSentences();
    // Runs the add dialog with the JID preset; OK appends the sentence to the
    // list (the tree is reloaded by the caller). True on OK.
    bool AddSentence(const WideString& jid = {});
    // Runs the modify dialog on the focused and selected node's sentence; the
    // sentence keeps its JID. True on OK.
    bool EditSelected();
    // Removes the node's sentence from the list; the caller deletes the node.
    void DeleteSentence(const QModelIndex& node);
    // Deletes the nodes (not their sentences).
    void DeleteNodes(const QModelIndexList& nodes);
    // Saves the list; a failure is raised with its text.
    void SaveSentences();

    // The selected nodes, one index per row, in row order.
    QModelIndexList SelectedNodes() const;
    // The node's sentence, or none.
    IVxShortSentence* SentenceOf(const QModelIndex& node) const;
    // The node's changed flag (set when the dialog changed its sentence).
    bool Changed(const QModelIndex& node) const;
    int NodeCount() const;

protected:
    void DoVTDbClickEvent(const QModelIndex& node) override;

private:
    class TModel;
    TModel* FModel;
};

} // namespace vx::host
