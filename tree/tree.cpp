// Node construction and teardown, and the prefix printer.
#include "tree.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "block_stack.h"
#include "bulk.h"
#include "node_pool.h"
#include "prefetch.h"

namespace p2p {

namespace {

// Collects a text backwards, from its last character to its first, in blocks that each fill from
// their end; writing the blocks newest first then gives the text in order, with nothing reversed
// and no stream call per character. A short text fits the first block, which lives in the object
// itself, so printing a short expression asks for no memory; a long one goes on in a block of
// 64 KiB and then blocks of a huge page each, so its memory costs few page faults. No block is
// cleared first.
// Characters are kept as char8_t, a type that nothing else is read as: so a compiler need not
// reload where the next one goes after each one is stored, as it must after a store of a char.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): each byte is written before it is read
class BackwardText {
public:
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): as above
    BackwardText() = default;
    BackwardText(const BackwardText&) = delete;
    BackwardText& operator=(const BackwardText&) = delete;
    BackwardText(BackwardText&&) = delete;
    BackwardText& operator=(BackwardText&&) = delete;
    ~BackwardText() = default;

    // Where the next character goes: below `next`, in the newest block, which starts at
    // `floor`. A loop that writes many characters keeps its own cursor, taken from the text,
    // in its locals, where a compiler may keep it in registers, and puts through it; it hands the
    // cursor back before the text is used otherwise.
    struct Cursor {
        char8_t* next;
        char8_t* floor;
    };
    [[nodiscard]] Cursor cursor() const noexcept { return {next_, floor_}; }
    void setCursor(Cursor cursor) noexcept {
        next_ = cursor.next;
        floor_ = cursor.floor;
    }

    // Writes `c` through `at`, a cursor of this text.
    void put(Cursor& at, char c) {
        if (at.next == at.floor) {
            grow();
            at = cursor();
        }
        *--at.next = static_cast<char8_t>(c);
    }

    // Writes `first`, `second` and `third` through `at`, asking once whether the newest block
    // has room for all three.
    void put(Cursor& at, char first, char second, char third) {
        if (at.next - at.floor < 3) {
            put(at, first);
            put(at, second);
            put(at, third);
            return;
        }
        at.next[-1] = static_cast<char8_t>(first);
        at.next[-2] = static_cast<char8_t>(second);
        at.next[-3] = static_cast<char8_t>(third);
        at.next -= 3;
    }

    void writeTo(std::ostream& out) const {
        if (blocks_.empty()) {
            out.write(reinterpret_cast<const char*>(next_), first_.end() - next_);
            return;
        }
        // Only the newest block is partly filled.
        for (std::size_t i = blocks_.size(); i-- > 0;) {
            const char* block = blocks_[i].data();
            const std::size_t skip =
                i + 1 == blocks_.size() ? static_cast<std::size_t>(next_ - floor_) : 0;
            out.write(block + skip, static_cast<std::streamsize>(blocks_[i].size() - skip));
        }
        out.write(reinterpret_cast<const char*>(first_.data()),
                  static_cast<std::streamsize>(first_.size()));
    }

private:
    static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 16;
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;

    void grow() {
        const BulkBlock& block =
            blocks_.emplace_back(blocks_.empty() ? kFirstBlockBytes : kBlockBytes);
        // The block's bytes hold the characters: each is created by the store that writes it.
        floor_ = reinterpret_cast<char8_t*>(block.data());
        next_ = floor_ + block.size();
    }

    static constexpr std::size_t kInlineBytes = 256;

    std::array<char8_t, kInlineBytes> first_;        // the text's end
    std::vector<BulkBlock> blocks_;                  // the text before it, oldest block first
    char8_t* floor_ = first_.data();                 // the start of the newest block
    char8_t* next_ = first_.data() + first_.size();  // the character written last, in it
};

}  // namespace

ChunkIndex NodeRef::takeIfLast(OperandCode& code) noexcept {
    const OperandCode taken = std::exchange(code, {});
    if (taken.isLeaf()) {
        return {};
    }
    const ChunkIndex index = taken.index();
    Node* node = nodeAt(index);
    const Node::Count count = node->refs() - 1;
    node->setRefs(count);
    return count == 0 ? index : ChunkIndex();
}

void NodeRef::freeNode(Node* node) noexcept {  // NOLINT(misc-no-recursion): its operands are empty
    std::destroy_at(node);
    NodePool::deallocate(node);
}

// The rules are those stated where NodeRef is defined.
void NodeRef::dismantle(ChunkIndex index) noexcept {  // NOLINT(misc-no-recursion): one level, there
    ChunkIndex deferred;
    for (;;) {
        while (index) {
            Node* node = nodeAt(index);
            prefetchBelow(node);
            const ChunkIndex right = takeIfLast(node->right_);
            const ChunkIndex left = takeIfLast(node->left_);
            if (right && left) {
                // Deferred nodes form a list through their right operands, the last first; a leaf
                // ends it.
                node->left_ = OperandCode::ofIndex(left);
                node->right_ = OperandCode::ofIndex(deferred);
                deferred = index;
            } else {
                freeNode(node);
            }
            index = right ? right : left;
        }
        if (!deferred) {
            return;
        }
        Node* done = nodeAt(deferred);
        index = std::exchange(done->left_, {}).index();
        deferred = std::exchange(done->right_, {}).indexOrNone();
        freeNode(done);
    }
}

NodeRef makeNode(NodePool& pool, char op, Operand left, Operand right) {
    assert(pool.chunkBytes() == kNodeChunkBytes && "a pool made for nodes");
    const NodePool::Allocation chunk = pool.allocateWithIndex();
    std::construct_at(static_cast<Node*>(chunk.memory), op, std::move(left), std::move(right));
    return NodeRef::adopt(chunk.index);
}

// The prefix form read backwards is the right operand's form backwards, then the left operand's,
// then the operator. Producing it in that order visits each node before the nodes of its right
// operand and those before the nodes of its left one: for a tree built from postfix input, whose
// nodes were made in the opposite order, that is one pass through memory in a single direction.
//
// One walk serves both printers; a NodeAccess (KeepNodes or FreeNodes) says how it reads a node
// and what becomes of the node once read. The walk's work list holds what is still to be written,
// innermost last, each entry an OperandCode: a character (a digit or an operator) or a subtree
// still to be walked. NodeAccess::kOwnsReferences says whether the subtrees the walk holds are
// references of its own, to be dropped should it stop early, or borrowed.
struct NodeRef::PrefixWalk {
    // The first 64 entries, enough for any short expression, live in the list itself.
    using WorkList = BlockStack<OperandCode, 64>;

    // What the walk takes from a node.
    struct NodeParts {
        Node* node = nullptr;  // the node read, or null when the walk must write it some other way
        char op = 0;
        OperandCode left;
        OperandCode right;
    };

    // Reads nodes and leaves them as they are.
    struct KeepNodes {
        static constexpr bool kOwnsReferences = false;
        static NodeParts read(ChunkIndex index) noexcept {
            Node* node = nodeAt(index);
            prefetchBelow(node);
            return {node, node->op, node->left_, node->right_};
        }
        void finish(Node* /*node*/) noexcept {}
    };

    // Frees the nodes whose only reference the walk holds, once the walk holds their operands;
    // a subtree that others share too it does not read, so that the walk writes it with a nested
    // walk that keeps its nodes, and then drops its reference to it.
    struct FreeNodes {
        static constexpr bool kOwnsReferences = true;
        NodePool::SlabwiseDeallocator chunks;  // returns chunks to their pools a slab at a time

        static NodeParts read(ChunkIndex index) noexcept {
            Node* node = nodeAt(index);
            prefetchBelow(node);
            if (node->refs() != 1) {
                return {};
            }
            return {node, node->op, node->left_, node->right_};
        }
        // The node's references now belong to the walk: its chunk is returned without running
        // its destructor.
        void finish(Node* node) noexcept { chunks.deallocate(node); }
    };

    // The work list's top block, cached in the walk's locals so that pushes and pops inside it
    // need no call and no store to the list: the walk's entries in it lie from `floor` (where
    // the walk's part of the list begins, or the block's start when it begins below) up to
    // `top`, with room up to `limit`. Before anything else uses the list, the walk flushes the
    // cached top to it and loads the cache again afterwards; a throw finds it flushed or with
    // `top` still right for it.
    struct CachedTop {
        OperandCode* floor;
        OperandCode* top;
        OperandCode* limit;

        static CachedTop load(WorkList& work, std::size_t base) noexcept {
            const WorkList::Window window = work.window();
            const auto inBlock = static_cast<std::size_t>(window.top - window.base);
            const std::size_t below = work.size() - inBlock;
            OperandCode* const floor = base > below ? window.base + (base - below) : window.base;
            return {floor, window.top, window.limit};
        }
        void flush(WorkList& work, std::size_t base) noexcept {
            work.setTop(top);
            *this = load(work, base);  // the top block may have changed
        }

        void push(WorkList& work, std::size_t base, OperandCode first, OperandCode second) {
            if (limit - top >= 2) {
                std::construct_at(top, first);
                std::construct_at(top + 1, second);
                top += 2;
                return;
            }
            flush(work, base);
            work.push(first, second);
            *this = load(work, base);
        }
        void push(WorkList& work, std::size_t base, OperandCode code) {
            if (top != limit) {
                std::construct_at(top, code);
                ++top;
                return;
            }
            flush(work, base);
            work.push(code);
            *this = load(work, base);
        }
        // Takes the top entry into `entry`; false when the walk's part of the list is empty,
        // which leaves the cache flushed.
        bool pop(WorkList& work, std::size_t base, OperandCode& entry) noexcept {
            if (top != floor) {
                entry = *--top;
                std::destroy_at(top);
                return true;
            }
            flush(work, base);
            if (work.size() == base) {
                return false;
            }
            entry = work.top();
            work.pop();
            *this = load(work, base);
            return true;
        }
    };

    // Writes `first`, then the entries of `work` above `base`, top first, into `text`; `work` is
    // left at `base` when this returns or throws.
    template <class NodeAccess>
    static void walk(OperandCode first, NodeAccess& access, BackwardText& text, WorkList& work,
                     std::size_t base) {
        // The entry in hand, the text's cursor and the list's top live in locals whose address
        // nothing takes, so that a compiler may keep them in registers through the loop.
        OperandCode entry = first;
        BackwardText::Cursor at = text.cursor();
        CachedTop list = CachedTop::load(work, base);
        try {
            for (;;) {
                if (!entry.isLeaf()) {
                    const NodeParts node = access.read(entry.index());
                    if constexpr (NodeAccess::kOwnsReferences) {
                        if (node.node == nullptr) {
                            // A subtree that others share too.
                            text.setCursor(at);
                            list.flush(work, base);
                            KeepNodes keep;
                            walk(entry, keep, text, work, work.size());
                            list = CachedTop::load(work, base);
                            at = text.cursor();
                            entry.drop();
                        }
                    }
                    if (node.node != nullptr) {
                        if (!node.right.isLeaf()) {
                            // The right operand is walked first; the operator and the left
                            // operand wait.
                            list.push(work, base, OperandCode::ofCharacter(node.op), node.left);
                            entry = node.right;
                            access.finish(node.node);
                            continue;
                        }
                        if (!node.left.isLeaf()) {
                            text.put(at, node.right.character());
                            // Only the operator waits: the walk goes straight on to the left
                            // operand.
                            list.push(work, base, OperandCode::ofCharacter(node.op));
                            entry = node.left;
                            access.finish(node.node);
                            continue;
                        }
                        text.put(at, node.right.character(), node.left.character(), node.op);
                        access.finish(node.node);
                    }
                } else {
                    text.put(at, entry.character());
                }
                if (!list.pop(work, base, entry)) {
                    text.setCursor(at);
                    return;
                }
            }
        } catch (...) {
            // A write or a push threw (std::bad_alloc): what the walk holds goes with it, the
            // entry in hand and its part of the work list, dropped when it owns them.
            work.setTop(list.top);
            unwind<NodeAccess>(entry, work, base);
            throw;
        }
    }

    // Drops what a walk that threw still held: `entry`, and the entries of `work` above `base`.
    template <class NodeAccess>
    [[gnu::cold]] static void unwind(OperandCode entry, WorkList& work, std::size_t base) noexcept {
        for (;;) {
            if constexpr (NodeAccess::kOwnsReferences) {
                entry.drop();
            }
            if (work.size() == base) {
                return;
            }
            entry = work.top();
            work.pop();
        }
    }
};

void printPrefix(const Node& node, std::ostream& out) {
    BackwardText text;
    NodeRef::PrefixWalk::WorkList work;
    NodeRef::PrefixWalk::KeepNodes keep;
    // The walk goes by indexes, and a node does not know its own: the root is read here.
    work.push(OperandCode::ofCharacter(node.op));
    work.push(node.left_);
    NodeRef::PrefixWalk::walk(node.right_, keep, text, work, 0);
    text.writeTo(out);
}

// The walk of printPrefix, freeing what it holds alone as it goes: a node is freed only once its
// operands are in the walk's hands, so an exception leaves nothing behind that no reference
// holds. A shared subtree is written by the walk that keeps nodes, and the walk's reference to it
// is dropped; its last reference frees it, wherever that is.
void printPrefixAndFree(NodeRef root, std::ostream& out) {
    assert(root && "a tree to print");
    BackwardText text;
    {
        NodeRef::PrefixWalk::WorkList work;
        NodeRef::PrefixWalk::FreeNodes freeing;
        NodeRef::PrefixWalk::walk(OperandCode::ofNode(std::move(root)), freeing, text, work, 0);
    }
    text.writeTo(out);
}

}  // namespace p2p
