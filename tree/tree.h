// The expression tree: operands, operator nodes shared by reference counting, and the printer
// that writes a tree operator first.
#pragma once

#include <iosfwd>
#include <memory>

namespace p2p {

struct Node;

// One operand of an operator: a single digit (a leaf) or a whole subtree.
struct Operand {
    char value = '0';            // the digit, when this is a leaf
    std::shared_ptr<Node> node;  // the subtree's root, when this is not a leaf
    bool isLeaf = true;
};

// A leaf holding `digit`.
inline Operand leaf(char digit) {
    return Operand{digit, nullptr, true};
}

// A subtree whose root is `root`.
inline Operand subtree(std::shared_ptr<Node> root) {
    return Operand{'0', std::move(root), false};
}

// An operator with its two operands. Nodes live on the heap and are reached only through the
// shared references in Operands; a tree lives as long as some Operand refers to its root.
struct Node {
    char op;
    Operand left;
    Operand right;

    // Takes the operator, then the left and the right operand.
    Node(char oper, Operand first, Operand second) noexcept;
    // Frees every node that this one alone keeps alive, without recursing once per level, so a
    // tree of any depth can be dropped.
    ~Node();

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    Node(Node&&) = delete;
    Node& operator=(Node&&) = delete;
};

// Writes the subtree under `node` to `out` operator first: no separators, no line end, no flush.
// Walks the tree with an explicit work list, so any depth that fits in memory prints.
void printPrefix(const Node& node, std::ostream& out);

}  // namespace p2p
