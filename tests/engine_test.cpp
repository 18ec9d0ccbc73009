// The engine alone, through a front end that records what it is told: a table of inputs against
// the events and outcomes they produce, under either expression end.
#include "engine.h"

#include <gtest/gtest.h>

#include <istream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "step_record.h"
#include "test_support.h"

namespace p2p {
namespace {

// Writes every event as a line of text: "step C STACK..." (as the step record shows it: the
// character, the stack in prefix form, bottom first), the record's stop words once the steps
// stop, "result PREFIX (N nodes)", "failed MESSAGE at LINE:COLUMN", and each outcome of
// convertNext as "= OUTCOME".
class Recorder final : public EngineEvents {
public:
    explicit Recorder(bool steps, std::size_t stopAfterSteps = 0, std::size_t stepsShown = 0)
        : steps_(steps), stopAfter_(stopAfterSteps), shown_(stepsShown) {}

    bool showsSteps() override {
        return steps_ && !record_.stopped() && (shown_ == 0 || stepped_ < shown_);
    }

    bool step(char c, const Converter& converter, bool afterOpenLine) override {
        std::string line;
        switch (record_.follow(c, converter)) {
            case StepRecord::Kind::kStep:
                line = "step " + record_.character();
                for (const std::string& operand : record_.stack()) {
                    line += ' ' + operand;
                }
                break;
            case StepRecord::Kind::kStop:
                line = stepsStopWords();
                break;
            case StepRecord::Kind::kNone:
                line = "none";
                break;
        }
        if (afterOpenLine) {
            line += " (after an open line)";
        }
        events.push_back(line);
        ++stepped_;
        return stopAfter_ == 0 || stepped_ < stopAfter_;
    }

    void converted(Conversion conversion) override {
        std::ostringstream prefix;
        if (conversion.result.isLeaf) {
            prefix << conversion.result.value;
        } else {
            printPrefixAndFree(std::move(conversion.result.node), prefix);
        }
        events.push_back("result " + prefix.str() + " (" + std::to_string(conversion.nodes) +
                         " nodes" + (conversion.drawn() ? ", drawn" : "") + ")");
        record_ = StepRecord();
    }

    bool failed(std::string_view message, InputPosition where) override {
        events.push_back("failed " + std::string(message) + " at " + std::to_string(where.line) +
                         ":" + std::to_string(where.column));
        record_ = StepRecord();
        return true;
    }

    bool beforeWait() override {
        ++waits;
        return true;
    }

    std::vector<std::string> events;
    int waits = 0;

private:
    bool steps_;
    std::size_t stopAfter_;  // steps after which writing one fails, or 0
    std::size_t shown_;      // steps after which no more are shown, or 0
    std::size_t stepped_ = 0;
    StepRecord record_;
};

std::string outcomeName(Engine::Outcome outcome) {
    switch (outcome) {
        case Engine::Outcome::kConverted:
            return "= converted";
        case Engine::Outcome::kFailed:
            return "= failed";
        case Engine::Outcome::kBlank:
            return "= blank";
        case Engine::Outcome::kStopped:
            return "= stopped";
        case Engine::Outcome::kEnd:
            return "= end";
    }
    return "= ?";
}

// Converts expressions from `input` until the input ends (lines) or `expressions` have been read
// (marker), recording each outcome among the events; returns the events and what is left unread.
struct Recorded {
    std::vector<std::string> events;
    std::string unread;
};

Recorded runEngine(std::string_view input, ExpressionEnd end, bool steps, int expressions = 1,
                   std::size_t stopAfterSteps = 0) {
    std::istringstream in{std::string(input)};
    Recorder recorder(steps, stopAfterSteps);
    {
        Engine engine(in, end, recorder);
        for (int i = 0; i < expressions; ++i) {
            const Engine::Outcome outcome = engine.convertNext();
            recorder.events.push_back(outcomeName(outcome));
            EXPECT_EQ(engine.liveNodes(), 0U) << "a tree outlived its expression";
            if (outcome == Engine::Outcome::kEnd || outcome == Engine::Outcome::kStopped) {
                break;
            }
        }
    }
    std::string unread;
    std::streambuf& rest = *in.rdbuf();
    for (int c = rest.sbumpc(); c != InputReader::kEnd; c = rest.sbumpc()) {
        unread += static_cast<char>(c);
    }
    return {recorder.events, unread};
}

using Events = std::vector<std::string>;

struct Case {
    const char* name;
    std::string_view input;
    ExpressionEnd end;
    bool steps;
    int expressions;
    Events events;
    std::string_view unread;
};

constexpr ExpressionEnd kMarker = ExpressionEnd::kMarker;
constexpr ExpressionEnd kLine = ExpressionEnd::kLineEnd;

const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"marker: a run whole",
         "12+3*e rest",
         kMarker,
         false,
         1,
         {"result *+123 (5 nodes, drawn)", "= converted"},
         " rest"},
        {"marker: a lone digit is not drawn",
         "5e",
         kMarker,
         false,
         1,
         {"result 5 (1 nodes)", "= converted"},
         ""},
        {"marker: line ends are blanks",
         "1\n2\n+e\n",
         kMarker,
         false,
         1,
         {"result +12 (3 nodes, drawn)", "= converted"},
         "\n"},
        {"marker: the end of input ends an expression",
         "12+",
         kMarker,
         false,
         2,
         {"result +12 (3 nodes, drawn)", "= converted", "failed Syntactic Error! at 1:3",
          "= failed"},
         ""},
        {"marker: an unknown character drops the rest of its line",
         "1x2+e\n34*e",
         kMarker,
         false,
         2,
         {"failed Unknow Character! at 1:1", "= failed", "result *34 (3 nodes, drawn)",
          "= converted"},
         ""},
        {"marker: a failure at the marker, on the second line",
         "12+\n34e y\n5e",
         kMarker,
         false,
         2,
         {"failed Syntactic Error! at 2:2", "= failed", "result 5 (1 nodes)", "= converted"},
         ""},
        {"marker: an operator short of operands",
         "1+e",
         kMarker,
         false,
         1,
         {"failed Syntactic Error! at 1:1", "= failed"},
         ""},
        {"marker: steps, a refused character shown before its failure",
         "12+x",
         kMarker,
         true,
         1,
         {"step 1 1", "step 2 1 2", "step + +12", "step x +12", "failed Unknow Character! at 1:3",
          "= failed"},
         ""},
        {"marker: upper-case E is no marker",
         "1E",
         kMarker,
         false,
         1,
         {"failed Unknow Character! at 1:1", "= failed"},
         ""},
        {"lines: one expression a line, 'e' and blanks allowed",
         "12+\n 3 4 * e \t\n\n",
         kLine,
         false,
         9,
         {"result +12 (3 nodes, drawn)", "= converted", "result *34 (3 nodes, drawn)",
          "= converted", "= blank", "= end"},
         ""},
        {"lines: the last line needs no line end",
         "12+",
         kLine,
         false,
         9,
         {"result +12 (3 nodes, drawn)", "= converted", "= end"},
         ""},
        {"lines: a failure at the line's end",
         "12\n5",
         kLine,
         false,
         9,
         {"failed Syntactic Error! at 1:2", "= failed", "result 5 (1 nodes)", "= converted",
          "= end"},
         ""},
        {"lines: text after the marker fails there, the line dropped",
         "12+e 3\n4",
         kLine,
         false,
         9,
         {"failed Syntactic Error! at 1:5", "= failed", "result 4 (1 nodes)", "= converted",
          "= end"},
         ""},
        {"lines: an unknown character drops the rest of its line only",
         "1a+\n\n99*",
         kLine,
         false,
         9,
         {"failed Unknow Character! at 1:1", "= failed", "= blank", "result *99 (3 nodes, drawn)",
          "= converted", "= end"},
         ""},
        {"lines: a carriage return is a blank",
         "12+\r\n",
         kLine,
         false,
         9,
         {"result +12 (3 nodes, drawn)", "= converted", "= end"},
         ""},
        {"lines: steps per line, from the first",
         "1\n23-\n",
         kLine,
         true,
         9,
         {"step 1 1", "result 1 (1 nodes)", "= converted", "step 2 2", "step 3 2 3", "step - -23",
          "result -23 (3 nodes, drawn)", "= converted", "= end"},
         ""},
    };
    return table;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class EngineTable : public ::testing::TestWithParam<Case> {};

TEST_P(EngineTable, ProducesItsEvents) {
    const Case& c = GetParam();
    const Recorded run = runEngine(c.input, c.end, c.steps, c.expressions);
    EXPECT_EQ(run.events, c.events);
    EXPECT_EQ(run.unread, c.unread);
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    bool upper = true;
    for (const char c : std::string_view(info.param.name)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Inputs, EngineTable, ::testing::ValuesIn(cases()), caseName);

// Runs are taken whole: no step is told while steps are not shown, and a step that says to stop
// ends the expression there, its operands dropped.
TEST(EngineTest, AStepThatCannotBeWrittenStopsReading) {
    const Recorded run = runEngine("123++e 9e", kMarker, true, 2, 2);
    EXPECT_EQ(run.events, (Events{"step 1 1", "step 2 1 2", "= stopped"}));
    EXPECT_EQ(run.unread, "3++e 9e");
}

// Once the front end shows no more steps, the rest goes in runs, with no step told.
TEST(EngineTest, StepsStopWhenTheFrontEndShowsNoMore) {
    std::istringstream in("123++e");
    Recorder recorder(true, 0, 2);
    Engine engine(in, kMarker, recorder);
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(recorder.events, (Events{"step 1 1", "step 2 1 2", "result +1+23 (5 nodes, drawn)"}));
}

// The front end hears before every read that may wait, and may stop reading there.
TEST(EngineTest, TellsBeforeEachReadThatMayWait) {
    test::TypedChunks chunks({"12+\n3", "4*\n"});
    std::istream in(&chunks);
    Recorder recorder(false);
    Engine engine(in, kLine, recorder);
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(recorder.waits, 1);
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(recorder.waits, 2) << "the second line's rest was read without telling";
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kEnd);
}

TEST(EngineTest, ALongExpressionConvertsInRunsAcrossBatches) {
    std::mt19937_64 random(7);
    const std::string postfix = test::randomPostfix(random, 300000);
    const Recorded run = runEngine(postfix + "e", kMarker, false, 1);
    ASSERT_EQ(run.events.size(), 2U);
    EXPECT_EQ(run.events[0],
              "result " + *test::referencePrefix(postfix) + " (599999 nodes, drawn)");
}

// A session's answer is the next non-blank character, which may stand on the expression's line.
TEST(EngineTest, ReadsTheNextCharacterAfterAnExpression) {
    std::istringstream in("12+e \n y34*e");
    Recorder recorder(false);
    Engine engine(in, kMarker, recorder);
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(engine.readCharacter(), 'y');
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(engine.readCharacter(), InputReader::kEnd);
    EXPECT_EQ(recorder.events,
              (Events{"result +12 (3 nodes, drawn)", "result *34 (3 nodes, drawn)"}));
}

}  // namespace
}  // namespace p2p
