// The conversion's operand stack: it owns the nodes' pool and the stack's blocks, and keeps the
// rules of the fast path that makes nodes from runs of input in one place.
#pragma once

#include <cassert>
#include <cstddef>
#include <string_view>
#include <utility>

#include "block_stack.h"
#include "node_pool.h"
#include "tree.h"

namespace p2p {

// Operands of the expression being converted, bottom to top: digits, and the roots of subtrees
// made from them. Digits go on top, and an operator combines the two topmost operands under a
// new node; a run of digits and operators goes through one loop with no call per character.
//
// Inside, every operand takes four bytes, and nodes made in runs go straight into the fresh chunks
// of the slab the pool is filling; what the loop of a run may assume is kept here alone (see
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

    void clear() noexcept;

    // The operators combined into the operands on the stack since it was last empty; once the
    // last operand is popped, those of the expression it ended, until the next push.
    [[nodiscard]] std::size_t operators() const noexcept { return operators_; }

    // Nodes alive in this stack's pool: on the stack, or in operands popped and not yet dropped.
    [[nodiscard]] std::size_t liveNodes() const noexcept { return pool_.liveChunks(); }

private:
    // An entry of the stack: an OperandCode that owns the reference it holds, as an Operand
    // does, and drops it when it goes.
    class Entry {
    public:
        explicit Entry(OperandCode code) noexcept : code_(code) {}
        Entry(Entry&& other) noexcept : code_(std::exchange(other.code_, {})) {}
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        Entry& operator=(Entry&&) = delete;
        ~Entry() { code_.drop(); }

        // The code, moved out with what it holds: this is left a leaf.
        OperandCode release() && noexcept { return std::exchange(code_, {}); }

        [[nodiscard]] const OperandCode& code() const noexcept { return code_; }

    private:
        OperandCode code_;
    };

    // takeRun within the top block of the stack and the fresh chunks of the slab being filled;
    // returns where it stopped.
    [[gnu::noinline]] const char* takeWithinBlock(const char* at, const char* end) noexcept;

    NodePool pool_{sizeof(Node), alignof(Node)};
    // Deep expressions keep many operands here, four bytes each. Every entry has the same
    // form, so a pop does not wait on which kind is on top.
    BlockStack<Entry> stack_;
    std::size_t operators_ = 0;
};

}  // namespace p2p
