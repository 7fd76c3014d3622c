#pragma once

#include <QTreeView>

#include <memory>

class TREE_PARSE_Node;

namespace Ui {
class TreeView;
}

// A view of the shared device tree (DeviceTree.h). Every page that shows devices has
// one; all of them show the one model, so a change made through any of them shows in
// all, while selection, current item, expansion and scrolling are each view's own.
// The owning page hides the header, expands the tree and filters the viewport's
// events for its drags and menus.
class TreeView : public QTreeView
{
    Q_OBJECT

public:
    // mode: the owning page, 0 preview, 1 local playback, 2 device playback. The shared
    // model must exist (initTreeModel).
    TreeView(QWidget *parent, int mode);
    ~TreeView() override;

    // Makes the first device whose name contains the text, in any letter case, the
    // current item (groups, channels and the device list are not searched). An empty
    // text answers true and changes nothing; no match answers false.
    bool searchTree(const QString &text, const QModelIndex &parent = QModelIndex());
    // Re-orders a group in every view (0 ascending, 1 descending).
    void sortGroup(TREE_PARSE_Node *group, int order);

    int mode() const { return m_mode; }
    QString searchText() const { return m_searchText; }

private:
    bool searchBelow(const QModelIndex &parent);

    std::unique_ptr<Ui::TreeView> ui;
    int m_mode;
    QString m_searchText;
};
