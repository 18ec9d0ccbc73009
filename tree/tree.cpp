// Node construction and teardown, and the prefix printer.
#include "tree.h"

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
// and no stream call per character. A short text fits the small first block; a long one goes on
// in blocks of a huge page each, so its memory costs few page faults. No block is cleared first.
// Characters are kept as char8_t, a type that nothing else is read as: so a compiler need not
// reload where the next one goes after each one is stored, as it must after a store of a char.
class BackwardText {
public:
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
        // Only the newest block is partly filled.
        for (std::size_t i = blocks_.size(); i-- > 0;) {
            const char* block = blocks_[i].data();
            const std::size_t skip =
                i + 1 == blocks_.size() ? static_cast<std::size_t>(next_ - floor_) : 0;
            out.write(block + skip, static_cast<std::streamsize>(blocks_[i].size() - skip));
        }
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

    std::vector<BulkBlock> blocks_;
    char8_t* floor_ = nullptr;  // the start of the newest block
    char8_t* next_ = nullptr;   // the character written last, in the newest block
};

}  // namespace

ChunkName NodeRef::takeIfLast(OperandBits& bits) noexcept {
    const OperandBits taken = std::exchange(bits, 0);
    if (Node::isLeafBits(taken)) {
        return {};
    }
    const ChunkName name = ChunkName::ofNumber(taken);
    Node* node = nodeAt(name);
    const Node::Count count = node->refs() - 1;
    node->setRefs(count);
    return count == 0 ? name : ChunkName();
}

void NodeRef::freeNode(Node* node) noexcept {  // NOLINT(misc-no-recursion): its operands are empty
    std::destroy_at(node);
    NodePool::deallocate(node);
}

// The rules are those stated where NodeRef is defined.
void NodeRef::dismantle(ChunkName name) noexcept {  // NOLINT(misc-no-recursion): one level, there
    ChunkName parked;
    for (;;) {
        while (name) {
            Node* node = nodeAt(name);
            prefetchBelow(node);
            const ChunkName right = takeIfLast(node->right_);
            const ChunkName left = takeIfLast(node->left_);
            if (right && left) {
                node->left_ = left.number();
                node->right_ = parked.number();  // 0, a leaf, ends the list
                parked = name;
            } else {
                freeNode(node);
            }
            name = right ? right : left;
        }
        if (!parked) {
            return;
        }
        Node* done = nodeAt(parked);
        name = ChunkName::ofNumber(std::exchange(done->left_, 0));
        parked = ChunkName::ofNumber(std::exchange(done->right_, 0));
        freeNode(done);
    }
}

NodeRef makeNode(NodePool& pool, char op, Operand left, Operand right) {
    assert(pool.chunkBytes() == kNodeChunkBytes && "a pool made for nodes");
    const NodePool::Named chunk = pool.allocateNamed();
    std::construct_at(static_cast<Node*>(chunk.memory), op, std::move(left), std::move(right));
    return NodeRef::adopt(chunk.name);
}

// The prefix form read backwards is the right operand's form backwards, then the left operand's,
// then the operator. Producing it in that order visits each node before the nodes of its right
// operand and those before the nodes of its left one: for a tree built from postfix input, whose
// nodes were made in the opposite order, that is one sweep through memory in a single direction.
//
// One walk serves both printers; an Opener says how it reads a node. The walk's work list holds
// what is still to be written, innermost last, each entry in four bytes: a character below
// ChunkName::kFirstNumber, else the name of a subtree still to be walked. Opener::kOwns says
// whether the names the walk holds are references of its own, to be dropped should it stop
// early, or borrowed.
struct NodeRef::Walks {
    using Entry = std::uint32_t;
    using WorkList = BlockStack<Entry>;

    // A node's operator and operands, as entries.
    struct Opened {
        Node* node;  // the node opened, or null when the walk has written it some other way
        char op;
        Entry left;
        Entry right;
    };

    static bool isCharacter(Entry entry) noexcept { return entry < ChunkName::kFirstNumber; }

    // Reads nodes and leaves them as they are.
    struct Reader {
        static constexpr bool kOwns = false;
        // The node that `name` names, read.
        static Opened open(ChunkName name) noexcept {
            Node* node = nodeAt(name);
            prefetchBelow(node);
            return {node, node->op, node->left_, node->right_};
        }
        void done(Node* /*node*/) noexcept {}
    };

    // Takes apart the nodes whose only reference the walk holds, once the walk has taken over
    // their operands; a subtree that others share too it leaves closed, for the walk to write
    // with a nested walk that only reads, and to drop its reference to.
    struct Taker {
        static constexpr bool kOwns = true;
        NodePool::Sweep sweep;  // gives the chunks back, a slab's count brought down once

        static Opened open(ChunkName name) noexcept {
            Node* node = nodeAt(name);
            prefetchBelow(node);
            if (node->refs() != 1) {
                return {};
            }
            return {node, node->op, node->left_, node->right_};
        }
        // The node's references now belong to the walk: its chunk goes back as it is.
        void done(Node* node) noexcept { sweep.deallocate(node); }
    };

    // Writes `entry` (a character or a subtree's name), then the entries of `work` above `base`,
    // top first, into `text`; `work` is left at `base` when this returns or throws.
    template <class Opener>
    static void walk(Entry entry, Opener& opener, BackwardText& text, WorkList& work,
                     std::size_t base) {
        // Should a write or a push throw, what the walk holds goes with it: the entry in hand
        // and its part of the work list, dropped when it owns them. After the walk both are
        // empty, and this does nothing.
        // NOLINTNEXTLINE(cppcoreguidelines-special-member-functions): a local, never copied
        struct Unwind {
            Entry& entry;
            WorkList& work;
            std::size_t base;
            ~Unwind() {
                for (;;) {
                    if (Opener::kOwns && !isCharacter(entry)) {
                        drop(ChunkName::ofNumber(entry));
                    }
                    if (work.size() == base) {
                        return;
                    }
                    entry = work.top();
                    work.pop();
                }
            }
        } unwind{entry, work, base};
        BackwardText::Cursor at = text.cursor();
        for (;;) {
            if (!isCharacter(entry)) {
                const Opened node = opener.open(ChunkName::ofNumber(entry));
                if constexpr (Opener::kOwns) {
                    if (node.node == nullptr) {
                        // A subtree that others share too.
                        text.setCursor(at);
                        Reader reader;
                        walk(entry, reader, text, work, work.size());
                        at = text.cursor();
                        drop(ChunkName::ofNumber(std::exchange(entry, 0)));
                    }
                }
                if (node.node != nullptr) {
                    if (!isCharacter(node.right)) {
                        // The right operand is walked first; the operator and the left operand
                        // wait.
                        work.push(static_cast<unsigned char>(node.op), node.left);
                        entry = node.right;
                        opener.done(node.node);
                        continue;
                    }
                    if (!isCharacter(node.left)) {
                        text.put(at, static_cast<char>(node.right));
                        // Only the operator waits: the walk goes straight on to the left operand.
                        work.push(static_cast<unsigned char>(node.op));
                        entry = node.left;
                        opener.done(node.node);
                        continue;
                    }
                    text.put(at, static_cast<char>(node.right), static_cast<char>(node.left),
                             node.op);
                    opener.done(node.node);
                }
            } else {
                text.put(at, static_cast<char>(entry));
            }
            if (work.size() == base) {
                entry = 0;
                text.setCursor(at);
                return;
            }
            entry = work.top();
            work.pop();
        }
    }
};

void printPrefix(const Node& node, std::ostream& out) {
    BackwardText text;
    NodeRef::Walks::WorkList work;
    NodeRef::Walks::Reader reader;
    // The walk goes by names, and a node does not know its own: the root is opened here.
    work.push(static_cast<unsigned char>(node.op));
    work.push(node.left_);
    NodeRef::Walks::walk(node.right_, reader, text, work, 0);
    text.writeTo(out);
}

// The walk of printPrefix, taking apart what it holds alone as it goes: a node is given back
// only once its operands are in the walk's hands, so an exception leaves nothing behind that no
// reference holds. A shared subtree is written by the walk that only reads, and the walk's
// reference to it is dropped; a later, last reference to it frees it then.
void printPrefixAndFree(NodeRef root, std::ostream& out) {
    assert(root && "a tree to print");
    BackwardText text;
    {
        NodeRef::Walks::WorkList work;
        NodeRef::Walks::Taker taker;
        NodeRef::Walks::walk(root.release().number(), taker, text, work, 0);
    }
    text.writeTo(out);
}

}  // namespace p2p
