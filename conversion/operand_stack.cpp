// The operand stack, and the loop that takes runs of input into it.
#include "operand_stack.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "characters.h"

namespace p2p {

void OperandStack::pushDigit(char digit) {
    if (stack_.empty()) {
        operators_ = 0;
    }
    stack_.push(Entry(OperandCode::ofCharacter(digit)));
}

void OperandStack::combine(char op) {
    assert(stack_.size() >= 2 && "two operands");
    // The chunk first: once it is there, nothing below can fail. Popping two entries leaves room
    // for one in a block the stack already has.
    const NodePool::Allocation chunk = pool_.allocateWithIndex();
    const OperandCode right = std::move(stack_.top()).release();
    stack_.pop();
    const OperandCode left = std::move(stack_.top()).release();
    stack_.pop();
    std::construct_at(static_cast<Node*>(chunk.memory), op, left, right);
    stack_.push(Entry(OperandCode::ofIndex(chunk.index)));
    ++operators_;
}

Operand OperandStack::pop() noexcept {
    Operand top = std::move(stack_.top()).release().takeOperand();
    stack_.pop();
    return top;
}

Operand OperandStack::top() const noexcept {
    return stack_.top().code().copyOperand();
}

void OperandStack::clear() noexcept {
    stack_.clear();
    operators_ = 0;
}

std::size_t OperandStack::takeRun(std::string_view characters) {
    if (stack_.empty()) {
        operators_ = 0;
    }
    const char* const first = characters.data();
    const char* const end = first + characters.size();
    const char* at = first;
    while (at != end) {
        at = takeWithinBlock(at, end);
        if (at == end) {
            break;
        }
        // The loop stopped at an edge it does not cross: a full block of the stack, an operator
        // whose operands lie in two blocks, or a slab with no fresh chunk left; or at a character
        // that is no part of a run.
        const CharKind kind = kindOf(*at);
        if (kind == CharKind::kDigit) {
            pushDigit(*at);
        } else if (kind == CharKind::kOperator && stack_.size() >= 2) {
            combine(*at);
        } else {
            break;
        }
        ++at;
    }
    return static_cast<std::size_t>(at - first);
}

// What the loop keeps to, at once:
// - the stack's window: entries live from `window.base` to `top`, and a digit is pushed only
//   while `top` is below `window.limit`; an operator is taken only while both its operands lie
//   in the window, and the new top goes back through setTop;
// - the pool's fresh chunks: a node is made only in the chunk at `fresh.next`, while a whole one
//   fits before `fresh.end`, and nothing else allocates or frees a chunk of the pool until
//   endFreshChunks;
// - the node's own: every member of its chunk's node is written, by its constructor, before the
//   pool counts the chunk as allocated (the padding after them is never read), and its operands'
//   references pass to it from the stack, counts as they were.
// Whatever meets none of these leaves the loop, for pushDigit or combine, or the caller.
//
// Each character takes at most one entry of the window or one fresh chunk, so the inner
// loop goes up to `stop`, where neither can be used up yet, without asking; the outer one works out
// the next `stop`.
const char* OperandStack::takeWithinBlock(const char* at, const char* end) noexcept {
    const BlockStack<Entry>::Window window = stack_.window();
    Entry* top = window.top;
    NodePool::FreshChunks fresh = pool_.beginFreshChunks();
    const std::byte* const firstNode = fresh.next;
    for (;;) {
        const std::ptrdiff_t nodes =
            (fresh.end - fresh.next) / static_cast<std::ptrdiff_t>(kNodeChunkBytes);
        const std::ptrdiff_t room = std::min({end - at, window.limit - top, nodes});
        if (room <= 0) {
            if (nodes == 0) {
                // No chunk left to make a node in (or no slab yet): the digits up to the next
                // operator still go in, and the operator is left for combine, which starts a
                // slab.
                const char* const digitsStop = at + std::min(end - at, window.limit - top);
                for (; at != digitsStop && kindOf(*at) == CharKind::kDigit; ++at) {
                    std::construct_at(top, OperandCode::ofCharacter(*at));
                    ++top;
                }
            }
            break;
        }
        const char* const stop = at + room;
        // An operator's left operand lies in the window while the top entry lies above this.
        const Entry* const bottom = window.base + 1;
        for (; at != stop; ++at) {
            const char c = *at;
            const CharKind kind = kindOf(c);
            if (kind == CharKind::kDigit) {
                std::construct_at(top, OperandCode::ofCharacter(c));
                ++top;
                continue;
            }
            if (kind != CharKind::kOperator || top <= bottom) {
                break;
            }
            const OperandCode right = std::move(top[-1]).release();
            const OperandCode left = std::move(top[-2]).release();
            std::destroy_at(--top);
            std::destroy_at(--top);
            std::construct_at(static_cast<Node*>(static_cast<void*>(fresh.next)), c, left, right);
            std::construct_at(top, OperandCode::ofIndex(ChunkIndex::ofNumber(fresh.index)));
            ++top;
            fresh.next += kNodeChunkBytes;
            fresh.index += NodePool::indexStride(kNodeChunkBytes);
        }
        if (at != stop) {
            break;
        }
    }
    operators_ += static_cast<std::size_t>(fresh.next - firstNode) / kNodeChunkBytes;
    pool_.endFreshChunks(fresh);
    stack_.setTop(top);
    return at;
}

}  // namespace p2p
