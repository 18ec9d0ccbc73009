// The conversion's operand stack: it owns the nodes' pool and the stack's blocks, and keeps the
// rules of the fast path that makes nodes from runs of input in one place.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "block_stack.h"
#include "node_pool.h"
#include "tree.h"

namespace p2p {

// Operands of the expression being converted, bottom to top: digits, and the roots of subtrees
// made from them. Digits go on top, and an operator combines the two topmost operands under a
// new node; a run of digits and operators goes through one loop with no call per character.
//
// Inside, every operand takes four bytes, and nodes made in runs go straight into the chunks of
// the slab the pool is filling; what the loop of a run may assume is kept here alone (see
// operand_stack.cpp).
class OperandStack {
public:
    OperandStack() = default;
    ~OperandStack() = default;
    OperandStack(const OperandStack&) = delete;
    OperandStack& operator=(const OperandStack&) = delete;
    OperandStack(OperandStack&&) = delete;
    OperandStack& operator=(OperandStack&&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return stack_.size(); }

    // Pushes the leaf `digit`. If it throws std::bad_alloc, the stack is as it was.
    void pushDigit(char digit);

    // Replaces the two topmost operands with a node holding `op`, the lower one as its left
    // operand. Precondition: size() >= 2. If it throws std::bad_alloc, the stack is as it was.
    void combine(char op);

    // Takes characters from the first of `characters` on, as pushDigit and combine would one by
    // one, for as long as each is a digit, or an operator with two operands below it, and
    // returns how many it took. It stops at any other character. It may throw std::bad_alloc,
    // the characters before that taken.
    std::size_t takeRun(std::string_view characters);

    // Takes the top operand off. Precondition: not empty.
    Operand pop() noexcept;

    // A copy of the top operand; a subtree's copy shares its nodes. Precondition: not empty.
    [[nodiscard]] Operand top() const noexcept;

    // Drops every operand.
    void clear() noexcept;

    // The operators combined into the operands on the stack since it was last empty; once the
    // last operand is popped, those of the expression it ended, until the next push.
    [[nodiscard]] std::size_t operators() const noexcept { return operators_; }

    // Nodes alive in this stack's pool: on the stack, or in operands popped and not yet dropped.
    [[nodiscard]] std::size_t liveNodes() const noexcept { return pool_.liveChunks(); }

private:
    // An Operand in four bytes, the OperandBits that a node keeps: a leaf's digit, or the name
    // of a subtree's root, told apart by value alone, since no name is a number below
    // ChunkName::kFirstNumber. It owns its subtree
    // as an Operand does. Unpacking selects between the two kinds with arithmetic rather than a
    // branch, so a stack of these costs no unpredictable branch to pop.
    class Packed {
    public:
        explicit Packed(char digit) noexcept : bits_(static_cast<unsigned char>(digit)) {}
        explicit Packed(NodeRef root) noexcept : bits_(root.release().number()) {
            assert(bits_ >= ChunkName::kFirstNumber && "a subtree has a root");
        }
        // Takes over the reference that `name` stands for.
        static Packed adopt(std::uint32_t name) noexcept { return {name, 0}; }
        Packed(Packed&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
        Packed(const Packed&) = delete;
        Packed& operator=(const Packed&) = delete;
        Packed& operator=(Packed&&) = delete;
        ~Packed() {
            if (!isLeaf()) {
                NodeRef::adopt(ChunkName::ofNumber(bits_)).reset();
            }
        }

        [[nodiscard]] bool isLeaf() const noexcept { return bits_ < ChunkName::kFirstNumber; }

        // The four bytes, moved out with what they own: this is left a leaf.
        std::uint32_t release() && noexcept {
            const std::uint32_t bits = bits_;
            bits_ = 0;
            return bits;
        }

        // The Operand that `bits` stand for, owning what they owned.
        static Operand operandOf(std::uint32_t bits) noexcept {
            const bool leaf = bits < ChunkName::kFirstNumber;
            return Operand{static_cast<char>(leaf ? bits : '0'),
                           NodeRef::adopt(ChunkName::ofNumber(leaf ? 0 : bits)), leaf};
        }

        // A copy of the operand; a subtree's copy shares its nodes.
        [[nodiscard]] Operand copy() const noexcept;

    private:
        Packed(std::uint32_t bits, int /*adopted*/) noexcept : bits_(bits) {}

        std::uint32_t bits_;
    };

    // takeRun within the top block of the stack and the room of the slab being filled; returns
    // where it stopped.
    [[gnu::noinline]] const char* takeWithinBlock(const char* at, const char* end) noexcept;

    NodePool pool_{sizeof(Node), alignof(Node)};
    // Deep expressions keep long runs of operands here, four bytes each. Every entry has the same
    // form, so a pop does not wait on which kind is on top.
    BlockStack<Packed> stack_;
    std::size_t operators_ = 0;
};

}  // namespace p2p
