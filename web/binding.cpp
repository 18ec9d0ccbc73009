// The page's side of the engine, for the worker that runs it: converts the text of the page's
// field line by line, as the filter does, and, for one line, tells its steps and its trees. The
// page only shows what comes back: every rule of the conversion is the engine's, and every place
// in the text is given as the page's strings count, in UTF-16 code units.
//
// Answers are JavaScript values made here. The convert answer's records, which may run to many
// megabytes, are decoded from WebAssembly memory in one TextDecoder call, not copied byte by byte
// as a bound std::string is. Memory running out is an answer of its own, not an exception
// that reaches the worker.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bulk.h"
#include "conversion.h"
#include "drawn_tree.h"
#include "engine.h"
#include "step_record.h"
#include "tree.h"

namespace p2p::web {

namespace {

using emscripten::val;

// Reads a text in place: the engine's reader takes it straight from where the worker wrote it.
class TextSource final : public std::streambuf {
public:
    TextSource(char* text, std::size_t size) { setg(text, text, text + size); }
};

// Writes at the end of a string: the printer's blocks go straight into the answer.
class StringSink final : public std::streambuf {
public:
    explicit StringSink(std::string& text) : text_(text) {}

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        text_.append(bytes, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            text_ += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }

private:
    std::string& text_;
};

// The UTF-16 code units of the characters whose UTF-8 form is `bytes`: one for each character's
// first byte, and a second for a character of four bytes, which UTF-16 writes as a surrogate
// pair. The page's text arrives as UTF-8 made by TextEncoder, so every character is whole.
std::uint64_t utf16Units(std::string_view bytes) noexcept {
    std::uint64_t units = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        units += static_cast<std::uint64_t>((byte & 0xC0U) != 0x80U) +
                 static_cast<std::uint64_t>(byte >= 0xF0U);
    }
    return units;
}

// Places in the text where conversions stopped, as UTF-16 indexes: within the line, and from the
// start of the text. The engine gives them as a line and a byte column, in input order, so one
// walk over the text serves them all: it goes forward from line start to line start, and counts
// within a line only up to the place asked for.
class Utf16Places {
public:
    explicit Utf16Places(std::string_view text) : text_(text) {}

    struct Place {
        std::uint64_t offset;  // from the text's start
        std::uint64_t column;  // from its line's start
    };

    Place at(InputPosition where) {
        while (line_ < where.line) {
            const std::size_t feed = text_.find('\n', lineStart_);
            if (feed == std::string_view::npos) {
                break;
            }
            lineUnits_ += utf16Units(text_.substr(lineStart_, feed + 1 - lineStart_));
            lineStart_ = feed + 1;
            ++line_;
        }
        const std::uint64_t column =
            utf16Units(text_.substr(lineStart_, static_cast<std::size_t>(where.column)));
        return {lineUnits_ + column, column};
    }

private:
    std::string_view text_;
    std::uint64_t line_ = 1;
    std::size_t lineStart_ = 0;    // the byte that starts line_
    std::uint64_t lineUnits_ = 0;  // the UTF-16 units before it
};

// A Uint8Array on `size` bytes of WebAssembly memory from `data`, good until the memory grows.
val byteView(const char* data, std::size_t size) {
    return val(emscripten::typed_memory_view(size, reinterpret_cast<const unsigned char*>(data)));
}

// The text's lines as records, one per line that is not blank, in input order, joined by line
// feeds: "LINE\tP\tPREFIX" for a line converted, "LINE\tF\tOFFSET\tCOLUMN\tMESSAGE" for a line that
// failed.
class RecordEvents final : public EngineEvents {
public:
    explicit RecordEvents(std::string_view text) : places_(text) {}

    void converted(Conversion conversion) override {
        open(conversion.line);
        records_ += "P\t";
        // The prefix form has a character a node: room for it at once, not a copy of the records
        // at each doubling. The room grows geometrically, so short lines cost no copy each.
        const std::size_t needed = records_.size() + conversion.nodes;
        if (needed > records_.capacity()) {
            records_.reserve(std::max(needed, 2 * records_.capacity()));
        }
        if (conversion.result.isLeaf) {
            records_ += conversion.result.value;
        } else {
            StringSink sink(records_);
            std::ostream out(&sink);
            printPrefixAndFree(std::move(conversion.result.node), out);
        }
    }

    bool failed(std::string_view message, InputPosition where) override {
        open(where.line);
        const Utf16Places::Place place = places_.at(where);
        records_ += "F\t";
        records_ += std::to_string(place.offset);
        records_ += '\t';
        records_ += std::to_string(place.column);
        records_ += '\t';
        records_ += message;
        ++failures_;
        return true;
    }

    // {records, count, failures}, the records decoded in one call.
    [[nodiscard]] val answer() const {
        val made = val::object();
        made.set("records", val::global("TextDecoder")
                                .new_()
                                .call<val>("decode", byteView(records_.data(), records_.size())));
        made.set("count", count_);
        made.set("failures", failures_);
        return made;
    }

private:
    void open(std::uint64_t line) {
        if (count_ != 0) {
            records_ += '\n';
        }
        ++count_;
        records_ += std::to_string(line);
        records_ += '\t';
    }

    Utf16Places places_;
    std::string records_;
    std::size_t count_ = 0;
    std::size_t failures_ = 0;
};

// One tree of a forest as the page draws it: its nodes in preorder, each one's label, and the
// index of its operator among them, -1 for the root.
struct FlatTree {
    std::string labels;
    std::vector<std::ptrdiff_t> parents;
};

FlatTree flatTree(const Operand& root) {
    FlatTree tree;
    for (const DrawnNode& node : drawnNodes(root)) {
        tree.labels += node.label();
        tree.parents.push_back(
            node.parent == DrawnNode::kNoParent ? -1 : static_cast<std::ptrdiff_t>(node.parent));
    }
    return tree;
}

// A forest as the page takes it: {labels, parents, made}, the trees side by side, `made` the
// index of the node to mark, or -1.
val forestValue(const std::vector<FlatTree>& trees, std::ptrdiff_t made) {
    std::string labels;
    val parents = val::array();
    std::ptrdiff_t at = 0;
    for (const FlatTree& tree : trees) {
        labels += tree.labels;
        for (const std::ptrdiff_t parent : tree.parents) {
            parents.call<void>("push", parent < 0 ? -1 : at + parent);
        }
        at += static_cast<std::ptrdiff_t>(tree.parents.size());
    }
    val forest = val::object();
    forest.set("labels", labels);
    forest.set("parents", parents);
    forest.set("made", made);
    return forest;
}

// After k steps the stack holds at most k nodes, so the steps shown never hold a tree bigger
// than a drawing shows.
static_assert(kMaxDrawnNodes >= kMaxShownSteps);

// The converter's stack as trees, bottom first, followed one step at a time as PrefixStack
// follows its text: a digit adds a tree of one node, an operator takes two and adds the one it
// made, a refused character changes nothing.
class StackForest {
public:
    // Follows `converter` over one step and returns the stack's forest after it, with the node
    // the step made or pushed marked.
    val follow(const Converter& converter) {
        const std::size_t size = converter.stackSize();
        bool changed = true;
        if (size == trees_.size() + 1) {
            trees_.push_back(flatTree(converter.top()));
        } else if (size + 1 == trees_.size()) {
            trees_.pop_back();
            trees_.back() = flatTree(converter.top());
        } else {
            changed = false;
        }
        std::ptrdiff_t top = 0;  // where the top tree starts: its root
        for (std::size_t i = 0; i + 1 < trees_.size(); ++i) {
            top += static_cast<std::ptrdiff_t>(trees_[i].parents.size());
        }
        return forestValue(trees_, changed ? top : -1);
    }

private:
    std::vector<FlatTree> trees_;
};

// One line converted with its steps, as --steps shows them, the stack's trees at each, and its
// tree, as --tree draws it.
class DetailEvents final : public EngineEvents {
public:
    explicit DetailEvents(std::string_view line) : line_(line) {}

    bool showsSteps() override { return !record_.stopped(); }

    bool step(char c, const Converter& converter, bool /*afterOpenLine*/) override {
        if (record_.follow(c, converter) != StepRecord::Kind::kStep) {
            return true;  // the steps stop; the conversion goes on
        }
        val stack = val::array();
        for (const std::string& operand : record_.stack()) {
            stack.call<void>("push", operand);
        }
        val step = val::object();
        step.set("character", record_.character());
        step.set("stack", stack);
        step.set("forest", trees_.follow(converter));
        steps_.call<void>("push", step);
        return true;
    }

    void converted(Conversion conversion) override {
        detail_.set("nodes", conversion.nodes);
        if (conversion.drawn()) {
            detail_.set("tree", forestValue({flatTree(conversion.result)}, 0));
        }
    }

    bool failed(std::string_view message, InputPosition where) override {
        detail_.set("message", std::string(message));
        detail_.set("column", static_cast<double>(utf16Units(
                                  line_.substr(0, static_cast<std::size_t>(where.column)))));
        return true;
    }

    [[nodiscard]] val answer() {
        detail_.set("steps", steps_);
        detail_.set("stepsStopped", record_.stopped());
        // The words that say the steps stop are the engine's, as the text front ends write them;
        // the page shows them as they are in English.
        detail_.set("stopWords", stepsStopWords());
        detail_.set("maxShownSteps", kMaxShownSteps);
        detail_.set("maxDrawnNodes", kMaxDrawnNodes);
        return detail_;
    }

private:
    std::string_view line_;
    StepRecord record_;
    StackForest trees_;
    val steps_ = val::array();
    val detail_ = val::object();
};

// An answer that says the engine could not give one: {outOfMemory: true} when memory ran out, or
// {error: what} for anything else that went wrong.
val outOfMemory() {
    val answer = val::object();
    answer.set("outOfMemory", true);
    return answer;
}

val errorAnswer(const char* what) {
    val answer = val::object();
    answer.set("error", std::string(what));
    return answer;
}

// The engine as the worker holds it: the text of each request is written by the worker, as UTF-8,
// straight into room made here (TextEncoder.encodeInto), then converted. One object serves one
// worker, one request at a time.
class PageEngine {
public:
    // Room for `bytes` bytes of text, the bytes written into the room before kept at its start:
    // the worker asks for as many bytes as the text has UTF-16 units, enough for ASCII, and for
    // more where it is not. The view is good until the next call into the engine; null when there
    // is no memory for it. The room is not cleared: the worker writes what is read.
    val textRoom(std::size_t bytes) {
        if (bytes > room_.size()) {
            try {
                BulkBlock larger(bytes);
                std::copy_n(room_.data(), room_.size(), larger.data());
                room_ = std::move(larger);
            } catch (const std::bad_alloc&) {
                room_ = BulkBlock(0);
                return val::null();
            }
        }
        return byteView(room_.data(), room_.size());
    }

    // The first `bytes` bytes of the room, every line converted as the filter converts it:
    // {records, count, failures} (the records as RecordEvents makes them).
    val convert(std::size_t bytes) {
        return answer<RecordEvents>(bytes, [](Engine& engine) {
            while (engine.convertNext() != Engine::Outcome::kEnd) {
                // each call reads one line: its expression, or its blanks alone
            }
        });
    }

    // The first `bytes` bytes of the room, one line with no line end, converted with its steps and
    // trees: {steps: [{character, stack, forest}...], stepsStopped, stopWords, maxShownSteps,
    // maxDrawnNodes} and, unless the line is blank, nodes and (for a tree that is drawn) tree, or
    // message and column.
    val explain(std::size_t bytes) {
        return answer<DetailEvents>(
            bytes, [](Engine& engine) { static_cast<void>(engine.convertNext()); });
    }

private:
    // The answer `Events` makes of the room's first `bytes` bytes, read by an engine that `read`
    // drives. The room is freed once read, before the answer is made. Running out of memory, or
    // any other failure, is an answer too.
    template <typename Events, typename Read>
    val answer(std::size_t bytes, Read read) {
        BulkBlock room = std::exchange(room_, BulkBlock(0));
        try {
            const std::size_t size = std::min(bytes, room.size());
            Events events(std::string_view(room.data(), size));
            {
                TextSource source(room.data(), size);
                std::istream in(&source);
                Engine engine(in, ExpressionEnd::kLineEnd, events);
                read(engine);
            }
            room = BulkBlock(0);
            return events.answer();
        } catch (const std::bad_alloc&) {
            return outOfMemory();
        } catch (const std::exception& error) {
            return errorAnswer(error.what());
        }
    }

    BulkBlock room_{0};
};

}  // namespace

}  // namespace p2p::web

EMSCRIPTEN_BINDINGS(postfix2prefix) {
    emscripten::class_<p2p::web::PageEngine>("PageEngine")
        .constructor<>()
        .function("textRoom", &p2p::web::PageEngine::textRoom)
        .function("convert", &p2p::web::PageEngine::convert)
        .function("explain", &p2p::web::PageEngine::explain);
}
