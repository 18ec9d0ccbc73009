// The drawing of a tree and the steps of a conversion, both cut off at what a person reads.
#include "show.h"

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace p2p {

namespace {

char label(const Operand& operand) {
    return operand.isLeaf ? operand.value : operand.node->op;
}

}  // namespace

std::string drawTree(const Operand& root, std::size_t nodes, const Strokes& strokes) {
    // Operands still to be drawn, the next on top, each with the length of the indentation it
    // continues and whether it is the last operand of its node.
    struct Pending {
        Operand operand;  // a subtree's copy, sharing its nodes
        std::size_t indent;
        bool last;
    };
    std::vector<Pending> pending;
    std::string indentation;
    std::string drawing;
    std::size_t drawn = 0;
    const auto drawOperands = [&](const Operand& operand) {
        if (!operand.isLeaf) {
            pending.push_back({operand.node->right(), indentation.size(), true});
            pending.push_back({operand.node->left(), indentation.size(), false});
        }
    };
    drawing += label(root);
    drawing += '\n';
    ++drawn;
    drawOperands(root);
    while (!pending.empty()) {
        if (drawn == kMaxDrawnNodes) {
            drawing += "(the drawing stops here: " + std::to_string(drawn) + " of " +
                       std::to_string(nodes) + " nodes drawn)\n";
            break;
        }
        const Pending next = std::move(pending.back());
        pending.pop_back();
        indentation.resize(next.indent);
        drawing += indentation;
        drawing += next.last ? strokes.last : strokes.branch;
        drawing += label(next.operand);
        drawing += '\n';
        ++drawn;
        indentation += next.last ? strokes.blank : strokes.through;
        drawOperands(next.operand);
    }
    return drawing;
}

bool Steps::show(char c, const Converter& converter, bool afterOpenLine, std::ostream& out) {
    if (stopped()) {
        return static_cast<bool>(out);
    }
    if (afterOpenLine) {
        out.put('\n');
    }
    if (++shown_ > kMaxShownSteps) {
        out << "(the steps stop here, after " << kMaxShownSteps
            << " characters; the conversion goes on)\n"
            << std::flush;
        return static_cast<bool>(out);
    }
    stack_.follow(converter);
    out << "  " << shownCharacter(c);
    const char* separator = "   ";
    for (const std::string& operand : stack_.operands()) {
        out << separator << operand;
        separator = " ";
    }
    out << '\n' << std::flush;
    return static_cast<bool>(out);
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
