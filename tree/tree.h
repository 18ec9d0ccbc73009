// The expression tree: operands, operator nodes shared through a counted reference, and the
// printer that writes a tree operator first.
//
// What this library owns: the nodes of every tree, the counts that keep them alive, and the one
// place where nodes are freed. The words it uses:
// - a node is an operator with its two operands. It lives in a chunk of a NodePool (memory/),
//   and its index is that chunk's four-byte ChunkIndex;
// - an operand is a leaf (one digit) or a subtree (a reference to the subtree's root node), in
//   one of two forms: Operand, the record that callers use, or OperandCode, four bytes holding
//   either the digit or the root's index, which is how nodes and the conversion's stack keep
//   operands;
// - a reference (NodeRef) is counted: the last one to go frees its node, and with it every node
//   that only that node kept alive.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iosfwd>
#include <limits>
#include <memory>
#include <utility>

#include "node_pool.h"

namespace p2p {

struct Node;
class OperandCode;

// A shared, counted reference to a Node. The count lives in the node itself, so a reference is
// the index of the node's pool chunk, four bytes, and a node needs no separate control block.
// Copying a reference adds one to the count; dropping, resetting or overwriting one takes one away.
//
// Freeing a tree happens here and nowhere else, by these rules:
// - Who frees: the reference that takes a node's count to zero, in drop, hands the node to
//   dismantle; and the walk that prints a result held here alone (printPrefixAndFree), which
//   takes each node whose only reference it holds apart as it reads it: the node's two
//   references pass to the walk, and its chunk is returned to its pool without running its
//   destructor, which would have nothing left to do. Nothing else destroys a node or returns its
//   memory to its pool.
// - In what order: dismantle takes a dead node's two references out of it, the right one first,
//   then frees the node. A reference taken out that was the last one to its node makes that node
//   dead too, and the same loop goes on with it: with the right one when both died, deferring
//   the node with its left one (deferred nodes are linked through their right operand), so
//   the walk needs neither a stack nor memory of its own. Right first, because a node's right
//   operand was built just before it: the walk goes through memory in one direction.
// - Why nothing nests more than one level: a node is destroyed only once both its references
//   have been taken out, leaving two leaves, so destroying it drops nothing; the chain
//   drop -> dismantle -> ~Node -> drop ends there, whatever the depth.
// - Paths that exist only because an Operand may be copied: a count above one. The conversion
//   only ever moves references, so every count is one and every reference taken out frees its
//   node. A copy makes a subtree shared: then taking a reference out only lowers the count, and
//   the node lives on for its other holders. Shared nodes need nothing more, whether under both
//   operands of one node, under one operand and inside the other, or in another tree: the node
//   dies with its last reference, wherever that is taken out.
//
// Threads: a tree is used by one thread at a time, together with the pool it came from (the
// converter that made it): copying, dropping or freeing a reference changes counts in nodes and
// in the pool's slabs without any lock. A tree and its converter may move to another thread as a
// whole, with the synchronisation that handing over any object needs (a mutex, a join). Other
// converters and their trees may be used on other threads meanwhile: the pools share only the
// table of slabs, which is safe for that (see NodePool). Dropping a result on one thread while
// its converter converts on another is a data race.
class NodeRef {
public:
    NodeRef() noexcept = default;
    explicit(false) NodeRef(std::nullptr_t) noexcept {}
    NodeRef(const NodeRef& other) noexcept;
    NodeRef(NodeRef&& other) noexcept : index_(other.take()) {}
    NodeRef& operator=(const NodeRef& other) noexcept;
    NodeRef& operator=(NodeRef&& other) noexcept;
    ~NodeRef() { drop(index_); }

    // No empty index is decoded: a thread that holds no node reads nothing that pools share.
    [[nodiscard]] Node* get() const noexcept { return index_ ? nodeAt(index_) : nullptr; }
    // Precondition for both: not empty.
    Node& operator*() const noexcept { return *nodeAt(index_); }
    Node* operator->() const noexcept { return nodeAt(index_); }
    explicit operator bool() const noexcept { return static_cast<bool>(index_); }

    // True when this is the only reference to a node, so dropping it destroys the node.
    [[nodiscard]] bool unique() const noexcept;

    void reset() noexcept { drop(take()); }  // NOLINT(misc-no-recursion): one level, see above

    // A reference made from the index of a node whose count already includes it, as release
    // left it: for holders that keep references in a form of their own. An empty index gives an
    // empty reference.
    static NodeRef adopt(ChunkIndex index) noexcept { return NodeRef(index); }

    // Gives up this reference without dropping it: the node's index comes back, the count still
    // including it, and this is left empty. Whoever holds the index owns the reference, and hands
    // it back through adopt.
    [[nodiscard]] ChunkIndex release() noexcept { return take(); }

    friend bool operator==(const NodeRef& ref, std::nullptr_t) noexcept { return !ref; }
    friend bool operator==(const NodeRef& a, const NodeRef& b) noexcept {
        return a.index_ == b.index_;
    }

private:
    // The printers' walk, over a tree read only or freed as it is read (tree.cpp).
    struct PrefixWalk;
    friend void printPrefix(const Node& node, std::ostream& out);
    friend void printPrefixAndFree(NodeRef root, std::ostream& out);

    explicit NodeRef(ChunkIndex adopted) noexcept : index_(adopted) {}

    // The node at `index`. Precondition: `index` is a node's.
    static Node* nodeAt(ChunkIndex index) noexcept;

    ChunkIndex take() noexcept {
        const ChunkIndex index = index_;
        index_ = ChunkIndex();
        return index;
    }
    static void drop(ChunkIndex index) noexcept;
    // Destroys `node`, whose last reference is gone and whose operands hold none, and returns its
    // chunk to its pool.
    static void freeNode(Node* node) noexcept;
    // Frees the node at `index`, whose count is zero, and every node that only it kept alive.
    static void dismantle(ChunkIndex index) noexcept;
    // Takes the operand out of `code`, leaving a leaf there, and drops its reference without
    // freeing anything: returns its node's index when that was the last reference, else none.
    static ChunkIndex takeIfLast(OperandCode& code) noexcept;

    // The node's index, not its address: four bytes with no alignment of their own, so that an
    // Operand packs into 6 bytes, and a Node, which keeps its operands as indexes or digits, into
    // 16 on 64-bit and 32-bit systems alike, where 64-bit addresses would make it 24. Reading
    // the node costs two loads more than an address would: the table of slabs' address, and its
    // entry.
    ChunkIndex index_;
};

// One operand of an operator: a single digit (a leaf) or a whole subtree.
struct Operand {
    char value = '0';  // the digit, when this is a leaf
    NodeRef node;      // the subtree's root, when this is not a leaf
    bool isLeaf = true;
};

inline Operand leaf(char digit) noexcept {
    return Operand{digit, nullptr, true};
}

inline Operand subtree(NodeRef root) noexcept {
    return Operand{'0', static_cast<NodeRef&&>(root), false};
}

// An operand in four bytes: one character (a leaf's digit), or the index of a subtree's root, told
// apart by value. This class alone knows where characters end and indexes begin; everything else
// asks it. An index here stands for a counted reference that whoever holds the code owns: the code
// itself is a plain value, and copying it copies no reference, so holders say when a reference
// is taken in (ofNode, ofIndex, ofOperand) and when it goes (drop, takeNode, takeOperand).
//
// The printer's walk keeps operators in the same four bytes as digits: any character is a leaf
// to this class.
class OperandCode {
public:
    // A leaf holding no character, what a code is left as once its operand is taken out.
    OperandCode() noexcept = default;

    // A leaf holding `character`, a digit or, in the printer's walk, an operator.
    static OperandCode ofCharacter(char character) noexcept {
        return OperandCode(static_cast<unsigned char>(character));
    }
    // A subtree: takes over the reference `root` held. Precondition: `root` is not empty.
    static OperandCode ofNode(NodeRef root) noexcept {
        const OperandCode code(root.release().number());
        assert(!code.isLeaf() && "a subtree has a root");
        return code;
    }
    // A subtree whose reference the caller already counted for this code, as NodeRef::release
    // leaves it; the empty index gives the leaf OperandCode().
    static OperandCode ofIndex(ChunkIndex index) noexcept { return OperandCode(index.number()); }
    // The operand `operand` stands for, taking over its subtree's reference. A leaf's reference,
    // which carries no meaning, is left in `operand`.
    static OperandCode ofOperand(Operand&& operand) noexcept {
        return operand.isLeaf ? ofCharacter(operand.value) : ofNode(std::move(operand.node));
    }

    [[nodiscard]] bool isLeaf() const noexcept { return code_ < ChunkIndex::kFirstNumber; }
    // Precondition: isLeaf().
    [[nodiscard]] char character() const noexcept { return static_cast<char>(code_); }
    // The root's index. Precondition: !isLeaf().
    [[nodiscard]] ChunkIndex index() const noexcept {
        assert(!isLeaf() && "a subtree");
        return ChunkIndex::ofNumber(code_);
    }
    // The root's index, or the empty index for a leaf; chosen without a branch.
    [[nodiscard]] ChunkIndex indexOrNone() const noexcept {
        return ChunkIndex::ofNumber(isLeaf() ? 0 : code_);
    }

    // The reference this code held, as a NodeRef (empty for a leaf); this is left a leaf.
    [[nodiscard]] NodeRef takeNode() noexcept {
        return NodeRef::adopt(std::exchange(*this, {}).indexOrNone());
    }
    // The Operand this code stands for, with the reference this code held; this is left a leaf.
    // Chosen with arithmetic rather than a branch, so that popping a stack of codes waits on no
    // guess of which kind is on top.
    [[nodiscard]] Operand takeOperand() noexcept {
        const OperandCode taken = std::exchange(*this, {});
        const bool leaf = taken.isLeaf();
        return Operand{static_cast<char>(leaf ? taken.code_ : '0'),
                       NodeRef::adopt(taken.indexOrNone()), leaf};
    }
    // A copy of the operand; a subtree's copy shares its nodes, and this keeps its reference.
    [[nodiscard]] Operand copyOperand() const noexcept;
    // Drops the reference this code held, if any; this is left a leaf.
    void drop() noexcept {  // NOLINT(misc-no-recursion): one level, as NodeRef says
        if (!isLeaf()) {
            takeNode().reset();
        }
    }

    friend bool operator==(OperandCode a, OperandCode b) noexcept { return a.code_ == b.code_; }

private:
    static_assert(std::numeric_limits<unsigned char>::max() < ChunkIndex::kFirstNumber,
                  "every character lies below every index");

    explicit OperandCode(std::uint32_t code) noexcept : code_(code) {}

    std::uint32_t code_ = 0;
};

static_assert(sizeof(OperandCode) == 4);

// An operator with its two operands. Nodes live in pool chunks and are reached only through
// NodeRefs; a tree lives as long as some Operand refers to its root, and is freed as NodeRef
// says. A node keeps each operand as an OperandCode, and gives it out as an Operand by value: a
// subtree's copy shares its nodes.
struct Node {
    // Takes the operator, then the left and the right operand. A leaf's reference, which carries
    // no meaning, is not kept: it is dropped with the leaf.
    Node(char oper, Operand first, Operand second) noexcept
        : Node(oper, OperandCode::ofOperand(std::move(first)),
               OperandCode::ofOperand(std::move(second))) {}
    // Takes the operator, then the left and the right operand, with the references they hold.
    Node(char oper, OperandCode first, OperandCode second) noexcept
        : left_(first), right_(second), op(oper) {}
    ~Node() {  // NOLINT(misc-no-recursion): one level, as NodeRef says
        left_.drop();
        right_.drop();
    }

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    Node(Node&&) = delete;
    Node& operator=(Node&&) = delete;

    [[nodiscard]] Operand left() const noexcept { return left_.copyOperand(); }
    [[nodiscard]] Operand right() const noexcept { return right_.copyOperand(); }

private:
    friend class NodeRef;
    friend void printPrefix(const Node& node, std::ostream& out);
    using Count = std::uint32_t;

    [[nodiscard]] Count refs() const noexcept { return refs_; }
    void setRefs(Count count) noexcept { refs_ = count; }

    Count refs_ = 1;  // references to this node
    OperandCode left_;
    OperandCode right_;

public:
    char op;
    // Three bytes of padding follow, which nothing reads: 16 bytes in all.
};

// The promise that a tree's memory rests on: a node takes 16 bytes, on 64-bit and 32-bit
// systems alike, because it holds its operands as four-byte codes, never as addresses.
static_assert(sizeof(Node) == 16, "a node is 16 bytes on every word size");

// How far apart nodes lie in a pool made for them: their size, and under AddressSanitizer the
// next whole number of its granules, so that every byte of a freed node is poisoned.
inline constexpr std::size_t kNodeChunkBytes = NodePool::chunkBytesFor(sizeof(Node), alignof(Node));
static_assert(kNodeChunkBytes == sizeof(Node) || NodePool::kPoisonGranule > 1);

// A new node holding `op`, `left` and `right`, in a chunk of `pool`, whose chunks must be made
// for Node. Throws std::bad_alloc when memory runs out.
NodeRef makeNode(NodePool& pool, char op, Operand left, Operand right);

// Writes the subtree under `node` to `out` operator first: no separators, no line end, no flush.
// Walks the tree with an explicit work list, so any depth that fits in memory prints.
void printPrefix(const Node& node, std::ostream& out);

// Writes the tree under `root` as printPrefix does and frees it in the same walk: each node that
// only `root` kept alive is freed as soon as the walk has read it, so the tree is not walked a
// second time to free it. Subtrees that other holders share are printed and left to them.
// Precondition: `root` refers to a node.
void printPrefixAndFree(NodeRef root, std::ostream& out);

inline Node* NodeRef::nodeAt(ChunkIndex index) noexcept {
    return static_cast<Node*>(index.chunk<kNodeChunkBytes>());
}

inline NodeRef::NodeRef(const NodeRef& other) noexcept : index_(other.index_) {
    if (Node* node = get(); node != nullptr) {
        // 2^32 references (16 GiB of them, at four bytes each; conversion itself never copies
        // one) would wrap the count and free a node still in use: stop instead.
        const Node::Count count = node->refs();
        if (count == std::numeric_limits<Node::Count>::max()) {
            std::abort();
        }
        node->setRefs(count + 1);
    }
}

inline NodeRef& NodeRef::operator=(const NodeRef& other) noexcept {
    NodeRef copy(other);
    return *this = static_cast<NodeRef&&>(copy);
}

// The old node is dropped last: it may be the one that holds `other`.
inline NodeRef& NodeRef::operator=(NodeRef&& other) noexcept {  // NOLINT(misc-no-recursion): above
    const ChunkIndex incoming = other.take();
    const ChunkIndex old = index_;
    index_ = incoming;
    drop(old);
    return *this;
}

inline bool NodeRef::unique() const noexcept {
    return index_ && nodeAt(index_)->refs() == 1;
}

inline void NodeRef::drop(ChunkIndex index) noexcept {  // NOLINT(misc-no-recursion): one level
    if (index) {
        Node* node = nodeAt(index);
        const Node::Count count = node->refs() - 1;
        node->setRefs(count);
        if (count == 0) {
            dismantle(index);
        }
    }
}

inline Operand OperandCode::copyOperand() const noexcept {
    if (isLeaf()) {
        return leaf(character());
    }
    // This code's reference, lent to the copy and taken back without being dropped.
    NodeRef borrowed = NodeRef::adopt(index());
    NodeRef shared(borrowed);
    static_cast<void>(borrowed.release());
    return subtree(std::move(shared));
}

}  // namespace p2p
