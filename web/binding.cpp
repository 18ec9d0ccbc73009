// The page's side of the engine, for the worker that runs it: converts the text of the page's
// field line by line, as the filter does, and, for one line, tells its steps and its tree. Answers
// are JSON text. The page only shows them: every rule of the conversion is the engine's.
#include <emscripten/bind.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "conversion.h"
#include "drawn_tree.h"
#include "engine.h"
#include "prefix_stack.h"
#include "tree.h"

namespace p2p::web {

namespace {

// Appends `text` to `json` as a JSON string.
void appendString(std::string& json, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            json += "\\u00";
            json += kHex[byte >> 4U];
            json += kHex[byte & 0xFU];
        } else {
            json += c;
        }
    }
    json += '"';
}

// The prefix form of a result, its tree freed as it is written.
std::string prefixText(Operand result) {
    if (result.isLeaf) {
        return {result.value};
    }
    std::ostringstream out;
    printPrefixAndFree(std::move(result.node), out);
    return std::move(out).str();
}

// A failure as the page shows it: the message, and where on its line the conversion stopped.
void appendFailure(std::string& json, std::string_view message, InputPosition where) {
    json += "\"message\":";
    appendString(json, message);
    json += ",\"column\":" + std::to_string(where.column);
}

// Every line's outcome, in input order: its prefix form or its failure; blank lines are left out.
class LineEvents final : public EngineEvents {
public:
    explicit LineEvents(std::string& json) : json_(json) {}

    void startLine(std::uint64_t line) { line_ = line; }

    void converted(Conversion conversion) override {
        open();
        json_ += "\"prefix\":";
        appendString(json_, prefixText(std::move(conversion.result)));
        json_ += '}';
    }

    bool failed(std::string_view message, InputPosition where) override {
        open();
        appendFailure(json_, message, where);
        json_ += '}';
        return true;
    }

private:
    void open() {
        if (!first_) {
            json_ += ',';
        }
        first_ = false;
        json_ += "{\"line\":" + std::to_string(line_) + ',';
    }

    std::string& json_;
    std::uint64_t line_ = 1;
    bool first_ = true;
};

// What the steps shown built: for each operator, by its node, the steps that read it and its two
// operands (kUnknown for an operand read before the steps began, which never happens, or a step
// past them). Digits are not nodes of their own: each is found through its operator.
inline constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
struct Built {
    std::size_t step;
    std::size_t leftStep;
    std::size_t rightStep;
};
using BuiltNodes = std::unordered_map<const Node*, Built>;

// One line converted with its steps, as --steps shows them, and its tree, as --tree draws it.
class DetailEvents final : public EngineEvents {
public:
    bool showsSteps() override { return shown_ <= kMaxShownSteps; }

    bool step(char c, const Converter& converter, bool /*afterOpenLine*/) override {
        if (++shown_ > kMaxShownSteps) {
            return true;  // the steps stop; the conversion goes on
        }
        stack_.follow(converter);
        noteBuilt(converter);
        if (shown_ > 1) {
            steps_ += ',';
        }
        steps_ += "{\"character\":";
        appendString(steps_, shownCharacter(c));
        steps_ += ",\"stack\":[";
        const char* separator = "";
        for (const std::string& operand : stack_.operands()) {
            steps_ += separator;
            appendString(steps_, operand);
            separator = ",";
        }
        steps_ += "]}";
        return true;
    }

    // The tree is dropped, not written: the page has its prefix form from convertLines.
    void converted(Conversion conversion) override {
        outcome_ += "\"nodes\":" + std::to_string(conversion.nodes) + ",\"tree\":[";
        if (conversion.drawn()) {
            const char* separator = "";
            const std::vector<DrawnNode> drawn = drawnNodes(conversion.result);
            for (const DrawnNode& node : drawn) {
                const std::size_t step = stepOf(node, drawn);
                outcome_ += separator;
                outcome_ += "{\"label\":";
                const char label = node.label();
                appendString(outcome_, std::string_view(&label, 1));
                outcome_ += ",\"parent\":";
                outcome_ +=
                    node.parent == DrawnNode::kNoParent ? "-1" : std::to_string(node.parent);
                outcome_ += ",\"depth\":" + std::to_string(node.depth);
                outcome_ += ",\"step\":";
                outcome_ += step == kUnknown ? "-1" : std::to_string(step);
                outcome_ += '}';
                separator = ",";
            }
        }
        outcome_ += ']';
    }

    bool failed(std::string_view message, InputPosition where) override {
        appendFailure(outcome_, message, where);
        return true;
    }

    [[nodiscard]] std::string json() const {
        std::string json = "{\"steps\":[" + steps_ + "],\"stepsStopped\":";
        json += shown_ > kMaxShownSteps ? "true" : "false";
        if (!outcome_.empty()) {
            json += ',' + outcome_;
        }
        json += '}';
        return json;
    }

private:
    // The step that read `node` (drawn among `drawn`): an operator's own step, or for a digit the
    // step its operator noted for that operand; kUnknown past the steps shown.
    [[nodiscard]] std::size_t stepOf(const DrawnNode& node,
                                     const std::vector<DrawnNode>& drawn) const {
        if (node.operand.isLeaf && node.parent == DrawnNode::kNoParent) {
            return kUnknown;  // a lone digit: no tree is drawn for it
        }
        const Operand& holder = node.operand.isLeaf ? drawn[node.parent].operand : node.operand;
        const auto found = built_.find(holder.node.get());
        if (found == built_.end()) {
            return kUnknown;
        }
        if (!node.operand.isLeaf) {
            return found->second.step;
        }
        return node.last ? found->second.rightStep : found->second.leftStep;
    }

    // Follows the stack over the step just shown: a digit pushed, or an operator that made a node
    // of the two operands on top; a refused character changed nothing.
    void noteBuilt(const Converter& converter) {
        const std::size_t step = shown_ - 1;
        if (converter.stackSize() > stepsOnStack_.size()) {
            stepsOnStack_.push_back(step);
        } else if (converter.stackSize() < stepsOnStack_.size()) {
            const std::size_t right = stepsOnStack_.back();
            stepsOnStack_.pop_back();
            const std::size_t left = stepsOnStack_.back();
            stepsOnStack_.back() = step;
            built_[converter.top().node.get()] = Built{step, left, right};
        }
    }

    PrefixStack stack_;
    std::size_t shown_ = 0;
    std::vector<std::size_t> stepsOnStack_;  // the step that read each operand on the stack
    BuiltNodes built_;
    std::string steps_;
    std::string outcome_;
};

// The outcome of every line of `text`, as the filter reads it: {"lines":[...]}, each entry
// {"line":N,"prefix":P} or {"line":N,"message":M,"column":C}.
std::string convertLines(const std::string& text) {
    std::string json = "{\"lines\":[";
    LineEvents events(json);
    std::istringstream in(text);
    Engine engine(in, ExpressionEnd::kLineEnd, events);
    // Each call reads one line: its expression, or the line's blanks alone.
    for (std::uint64_t line = 1;; ++line) {
        events.startLine(line);
        if (engine.convertNext() == Engine::Outcome::kEnd) {
            break;
        }
    }
    json += "]}";
    return json;
}

// The first line of `text` converted with its steps and its tree: {"steps":[{"character":C,
// "stack":[...]}...],"stepsStopped":B} and, unless the line is blank, "nodes" and "tree" (the nodes
// drawn), or "message" and "column".
std::string explainLine(const std::string& text) {
    DetailEvents events;
    std::istringstream in(text);
    Engine engine(in, ExpressionEnd::kLineEnd, events);
    static_cast<void>(engine.convertNext());
    return events.json();
}

}  // namespace

}  // namespace p2p::web

EMSCRIPTEN_BINDINGS(postfix2prefix) {
    emscripten::function("convertLines", &p2p::web::convertLines);
    emscripten::function("explainLine", &p2p::web::explainLine);
    emscripten::constant("maxShownSteps", p2p::kMaxShownSteps);
    emscripten::constant("maxDrawnNodes", p2p::kMaxDrawnNodes);
}
