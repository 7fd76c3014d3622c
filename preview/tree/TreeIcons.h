#pragma once

#include <QString>

class TREE_PARSE_Node;

// The picture file a node is shown with, relative to the program folder, chosen by the
// node's kind and state; "" for a node without one (the root).
QString treeIconFile(const TREE_PARSE_Node *node);
