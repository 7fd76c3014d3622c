#include "TreeView.h"

#include "DeviceTree.h"
#include "ui_TreeView.h"

namespace {

// Every live view, in the order they were made; not owning.
QList<TreeView *> g_treeViews;

} // namespace

TreeView::TreeView(QWidget *parent, int mode) : QTreeView(parent), ui(new Ui::TreeView), m_mode(mode)
{
    ui->setupUi(this);
    // Every row is one line of text beside its picture, drawn at 20 pixels so that the
    // marks for online, previewing and recording read at a glance.
    setUniformRowHeights(true);
    setIconSize(QSize(20, 20));
    // A recorder's channels often share a long name and differ only at its end: a name
    // too long for the pane loses its middle, never the end that tells the channels
    // apart, and the model's tool tip holds it whole.
    setTextElideMode(Qt::ElideMiddle);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setModel(g_treeModel);
    g_treeViews.append(this);
}

TreeView::~TreeView()
{
    g_treeViews.removeOne(this);
}

bool TreeView::searchTree(const QString &text, const QModelIndex &parent)
{
    m_searchText = text;
    if (m_searchText.isEmpty())
        return true;
    return searchBelow(parent);
}

bool TreeView::searchBelow(const QModelIndex &parent)
{
    if (!model())
        return false;
    const int rows = model()->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex child = model()->index(row, 0, parent);
        const TREE_PARSE_Node *node = TreeModel::nodeOf(child);
        if (!node)
            continue;
        if (node->type == TREE_PARSE_Node::Device) {
            if (node->name.contains(m_searchText, Qt::CaseInsensitive)) {
                // Scrolls to the device, opening its group when it is collapsed.
                setCurrentIndex(child);
                scrollTo(child);
                update();
                return true;
            }
            continue;
        }
        if (node->type != TREE_PARSE_Node::Channel && searchBelow(child))
            return true;
    }
    return false;
}

void TreeView::sortGroup(TREE_PARSE_Node *group, int order)
{
    if (!g_treeModel)
        return;
    g_treeModel->sortGroup(group, order);
    updateTreeViews();
}

void updateTreeViews()
{
    for (TreeView *view : qAsConst(g_treeViews)) {
        view->update();
        view->viewport()->update();
    }
}
