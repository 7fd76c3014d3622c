#include "TreeNode.h"

TREE_PARSE_Node::~TREE_PARSE_Node()
{
    // Each child takes itself out of the list as it goes.
    while (!children.isEmpty())
        delete children.last();
    if (parent)
        parent->removeChild(this);
}

void TREE_PARSE_Node::addChild(TREE_PARSE_Node *child)
{
    if (!child)
        return;
    if (child->parent)
        child->parent->removeChild(child);
    children.append(child);
    child->parent = this;
}

void TREE_PARSE_Node::removeChild(TREE_PARSE_Node *child)
{
    if (children.removeOne(child))
        child->parent = nullptr;
}
