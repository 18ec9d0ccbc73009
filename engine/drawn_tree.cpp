// The nodes a drawing shows, found with a work list.
#include "drawn_tree.h"

#include <utility>

#include "engine.h"

namespace p2p {

std::vector<DrawnNode> drawnNodes(const Operand& root) {
    std::vector<DrawnNode> drawn;
    std::vector<DrawnNode> pending{{root, DrawnNode::kNoParent, 0, true}};  // the next on top
    while (!pending.empty() && drawn.size() < kMaxDrawnNodes) {
        DrawnNode next = std::move(pending.back());
        pending.pop_back();
        const std::size_t index = drawn.size();
        if (!next.operand.isLeaf) {
            const Node& node = *next.operand.node;
            pending.push_back({node.right(), index, next.depth + 1, true});
            pending.push_back({node.left(), index, next.depth + 1, false});
        }
        drawn.push_back(std::move(next));
    }
    return drawn;
}

}  // namespace p2p
