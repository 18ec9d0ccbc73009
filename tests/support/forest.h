// Nodes for one test, from a pool of the program's own kind, so that a test can tell how many
// nodes are still alive.
#pragma once

#include <cstddef>
#include <utility>

#include "node_pool.h"
#include "tree.h"

namespace p2p::test {

class Forest {
public:
    Operand make(char op, Operand left, Operand right) {
        return subtree(makeNode(pool_, op, std::move(left), std::move(right)));
    }
    [[nodiscard]] std::size_t alive() const noexcept { return pool_.liveChunks(); }

private:
    NodePool pool_{sizeof(Node), alignof(Node)};
};

}  // namespace p2p::test
