// The nodes that a drawing of a tree shows, in the order it shows them, for every front end that
// draws trees.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "tree.h"

namespace p2p {

// One node of a drawing.
struct DrawnNode {
    static constexpr std::size_t kNoParent = std::numeric_limits<std::size_t>::max();

    Operand operand;                 // a leaf's digit, or a subtree's copy, sharing its nodes
    std::size_t parent = kNoParent;  // its operator's index among the nodes drawn, or kNoParent
    std::size_t depth = 0;           // 0 for the root
    bool last = true;  // whether it is its operator's right operand, the last one drawn

    [[nodiscard]] char label() const noexcept {
        return operand.isLeaf ? operand.value : operand.node->op;
    }
};

// The first kMaxDrawnNodes nodes of the tree under `root` (engine.h), each operator before its
// operands and its left operand's nodes before its right one's. Takes time and memory in
// proportion to the nodes drawn, not to the tree, and nothing recurses.
std::vector<DrawnNode> drawnNodes(const Operand& root);

}  // namespace p2p
