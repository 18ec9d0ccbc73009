// The drawing of a tree and the steps of a conversion, both cut off at what a person reads.
#include "show.h"

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "drawn_tree.h"

namespace p2p {

std::string drawTree(const Operand& root, std::size_t nodes, const Strokes& strokes) {
    const std::vector<DrawnNode> drawn = drawnNodes(root);
    // What each node's operands continue from the line above theirs: the strokes that stand
    // under its own, beside the lines of its operands.
    std::vector<std::string> continued(drawn.size());
    std::string drawing;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const DrawnNode& node = drawn[i];
        if (node.parent != DrawnNode::kNoParent) {
            const std::string& indentation = continued[node.parent];
            drawing += indentation;
            drawing += node.last ? strokes.last : strokes.branch;
            continued[i] = indentation;
            continued[i] += node.last ? strokes.blank : strokes.through;
        }
        drawing += node.label();
        drawing += '\n';
    }
    if (drawn.size() < nodes) {
        drawing += "(the drawing stops here: " + std::to_string(drawn.size()) + " of " +
                   std::to_string(nodes) + " nodes drawn)\n";
    }
    return drawing;
}

bool TextEvents::step(char c, const Converter& converter, bool afterOpenLine) {
    const StepRecord::Kind kind = steps_.follow(c, converter);
    if (kind == StepRecord::Kind::kNone) {
        return static_cast<bool>(out_);
    }
    if (afterOpenLine) {
        out_.put('\n');
    }
    if (kind == StepRecord::Kind::kStop) {
        out_ << stepsStopWords() << '\n' << std::flush;
        return static_cast<bool>(out_);
    }
    out_ << "  " << steps_.character();
    const char* separator = "   ";
    for (const std::string& operand : steps_.stack()) {
        out_ << separator << operand;
        separator = " ";
    }
    out_ << '\n' << std::flush;
    return static_cast<bool>(out_);
}

std::string TextEvents::drawingOf(const Conversion& conversion) const {
    if (!views_.tree || !conversion.drawn()) {
        return {};
    }
    return drawTree(conversion.result, conversion.nodes,
                    display_.boxDrawing ? kBoxStrokes : kAsciiStrokes);
}

void TextEvents::writeDrawing(const std::string& drawing) {
    if (!drawing.empty() && out_) {
        display_.writeText(out_, drawing);
    }
}

}  // namespace p2p
