// What a learner may ask to see besides each result: the expression tree drawn, and the
// conversion step by step. Both stop, saying so, once they have shown what a person reads.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "conversion.h"
#include "engine.h"
#include "step_record.h"
#include "tree.h"

namespace p2p {

// The strokes that join a node to its operands: each as wide on screen as the others.
struct Strokes {
    std::string_view branch;   // before an operand that has another after it
    std::string_view last;     // before the last operand of a node
    std::string_view through;  // under a branch, where the node's later operands still follow
    std::string_view blank;    // under a last operand
};

inline constexpr Strokes kAsciiStrokes{"+-- ", "`-- ", "|   ", "    "};
inline constexpr Strokes kBoxStrokes{"\u251C\u2500\u2500 ", "\u2514\u2500\u2500 ", "\u2502   ",
                                     "    "};

// Draws `root` one node a line, each operand indented under its operator, left above right, and
// ends every line with a line end. A tree of `nodes` nodes (operators and digits) larger than
// kMaxDrawnNodes is drawn that far and then says where it stopped. Takes time and memory in
// proportion to what it draws, not to the tree.
std::string drawTree(const Operand& root, std::size_t nodes, const Strokes& strokes);

// What the session and the filter share as front ends that write text: the steps, a line each,
// and the drawing of each converted tree, as `views` asks and `display` shows them.
class TextEvents : public EngineEvents {
public:
    // A new expression starts: its steps from the first. (Only where steps are shown: a filter's
    // short lines come one after another, each an expression.)
    void startExpression() {
        if (views_.steps) {
            steps_ = StepRecord();
        }
    }

    bool showsSteps() override { return views_.steps && !steps_.stopped(); }

    // Writes the line of the step that the record shows, or once the line that says the steps
    // stop, each a line of its own: the character, then the operand stack after it, bottom to top,
    // each operand in prefix form. Returns whether the output could be written.
    bool step(char c, const Converter& converter, bool afterOpenLine) override;

protected:
    TextEvents(std::ostream& out, const Display& display, Views views)
        : out_(out), display_(display), views_(views) {}

    // The drawing of the conversion's tree, where one is asked for and the tree is worth drawing,
    // else nothing. Made before the tree is written, which frees it.
    [[nodiscard]] std::string drawingOf(const Conversion& conversion) const;

    // Writes `drawing` as the display shows text, if the output still goes.
    void writeDrawing(const std::string& drawing);

    std::ostream& out_;

private:
    const Display& display_;
    Views views_;
    StepRecord steps_;
};

}  // namespace p2p
