// The engine alone, through a front end that records what it is told: a table of inputs against
// the events and outcomes they produce, under either expression end.
#include "engine.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// stop, "result PREFIX (N nodes) on line LINE", "failed MESSAGE at LINE:COLUMN", and each outcome
// of convertNext as "= OUTCOME".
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
                         " nodes" + (conversion.drawn() ? ", drawn" : "") + ") on line " +
                         std::to_string(conversion.line));
        endExpression();
    }

    bool failed(std::string_view message, InputPosition where) override {
        events.push_back("failed " + std::string(message) + " at " + std::to_string(where.line) +
                         ":" + std::to_string(where.column));
        endExpression();
        return true;
    }

    bool beforeWait() override {
        ++waits;
        return true;
    }

    std::vector<std::string> events;
    int waits = 0;
    // The step record as the last expression left it.
    std::size_t lastShown = 0;
    bool lastStopped = false;

private:
    void endExpression() {
        lastShown = record_.shown();
        lastStopped = record_.stopped();
        record_ = StepRecord();
    }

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
         {"result *+123 (5 nodes, drawn) on line 1", "= converted"},
         " rest"},
        {"marker: a lone digit is not drawn",
         "5e",
         kMarker,
         false,
         1,
         {"result 5 (1 nodes) on line 1", "= converted"},
         ""},
        {"marker: line ends are blanks",
         "1\n2\n+e\n",
         kMarker,
         false,
         1,
         {"result +12 (3 nodes, drawn) on line 1", "= converted"},
         "\n"},
        {"marker: the end of input ends an expression",
         "12+",
         kMarker,
         false,
         2,
         {"result +12 (3 nodes, drawn) on line 1", "= converted", "failed Syntactic Error! at 1:3",
          "= failed"},
         ""},
        {"marker: an unknown character drops the rest of its line",
         "1x2+e\n34*e",
         kMarker,
         false,
         2,
         {"failed Unknow Character! at 1:1", "= failed", "result *34 (3 nodes, drawn) on line 2",
          "= converted"},
         ""},
        {"marker: a failure at the marker, on the second line",
         "12+\n34e y\n5e",
         kMarker,
         false,
         2,
         {"failed Syntactic Error! at 2:2", "= failed", "result 5 (1 nodes) on line 3",
          "= converted"},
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
        {"marker: an expression's line is its first character's, in a run or a step",
         "\n \n 12\n+e\n\n3\n4*e",
         kMarker,
         false,
         2,
         {"result +12 (3 nodes, drawn) on line 3", "= converted",
          "result *34 (3 nodes, drawn) on line 6", "= converted"},
         ""},
        {"marker: steps, an expression's line is its first character's",
         "\n\t\n5e",
         kMarker,
         true,
         1,
         {"step 5 5", "result 5 (1 nodes) on line 3", "= converted"},
         ""},
        {"marker: steps, a refused byte shown escaped, the stack as it was",
         "12+\x7f",
         kMarker,
         true,
         1,
         {"step 1 1", "step 2 1 2", "step + +12", "step \\x7f +12",
          "failed Unknow Character! at 1:3", "= failed"},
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
         {"result +12 (3 nodes, drawn) on line 1", "= converted",
          "result *34 (3 nodes, drawn) on line 2", "= converted", "= blank", "= end"},
         ""},
        {"lines: the last line needs no line end",
         "12+",
         kLine,
         false,
         9,
         {"result +12 (3 nodes, drawn) on line 1", "= converted", "= end"},
         ""},
        {"lines: a failure at the line's end",
         "12\n5",
         kLine,
         false,
         9,
         {"failed Syntactic Error! at 1:2", "= failed", "result 5 (1 nodes) on line 2",
          "= converted", "= end"},
         ""},
        {"lines: text after the marker fails there, the line dropped",
         "12+e 3\n4",
         kLine,
         false,
         9,
         {"failed Syntactic Error! at 1:5", "= failed", "result 4 (1 nodes) on line 2",
          "= converted", "= end"},
         ""},
        {"lines: an unknown character drops the rest of its line only",
         "1a+\n\n99*",
         kLine,
         false,
         9,
         {"failed Unknow Character! at 1:1", "= failed", "= blank",
          "result *99 (3 nodes, drawn) on line 3", "= converted", "= end"},
         ""},
        {"lines: a carriage return is a blank",
         "12+\r\n",
         kLine,
         false,
         9,
         {"result +12 (3 nodes, drawn) on line 1", "= converted", "= end"},
         ""},
        {"lines: steps per line, from the first",
         "1\n23-\n",
         kLine,
         true,
         9,
         {"step 1 1", "result 1 (1 nodes) on line 1", "= converted", "step 2 2", "step 3 2 3",
          "step - -23", "result -23 (3 nodes, drawn) on line 2", "= converted", "= end"},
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

// The steps of a long expression as the step record shows them: each of the first
// kMaxShownSteps characters, then once the words that say the steps stop, while the conversion
// goes on. The input is "1" and then "1+" over and over, whose stack is easily told: after an
// even number of characters, a left-nested sum and a "1"; after an odd one, the sum alone.
struct CapCase {
    const char* name;
    std::size_t characters;  // of the expression, each a step as long as steps are shown
    bool refusedLast;        // the last character is an unknown one, which the converter refuses
};

void PrintTo(const CapCase& c, std::ostream* out) {
    *out << c.name;
}

// The prefix form of `operators` plus signs over operators + 1 ones, left-nested.
std::string nestedSum(std::size_t operators) {
    return std::string(operators, '+') + std::string(operators + 1, '1');
}

std::string capName(const ::testing::TestParamInfo<CapCase>& info) {
    return info.param.name;
}

class StepCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(StepCap, ShowsTheStepsUpToTheCapThenSaysTheyStop) {
    const CapCase& c = GetParam();
    std::string input = "1";
    Events expected{"step 1 1"};
    for (std::size_t at = 2; at <= c.characters; ++at) {
        const bool refused = c.refusedLast && at == c.characters;
        input += refused ? 'x' : (at % 2 == 0 ? '1' : '+');
        if (at > kMaxShownSteps) {
            continue;
        }
        const std::size_t sums = (at - 1) / 2;
        if (refused) {
            expected.push_back("step x " + nestedSum(sums - (at % 2 == 0 ? 0 : 1)) +
                               (at % 2 == 0 ? "" : " 1"));
        } else {
            expected.push_back(at % 2 == 0 ? "step 1 " + nestedSum(sums) + " 1"
                                           : "step + " + nestedSum(sums));
        }
    }
    const bool stops = c.characters > kMaxShownSteps;
    if (stops) {
        expected.emplace_back(
            "(the steps stop here, after 100 characters; the conversion goes on)");
    }
    if (c.refusedLast) {
        expected.push_back("failed Unknow Character! at 1:" + std::to_string(c.characters - 1));
    } else {
        const std::size_t operators = (c.characters - 1) / 2;
        expected.push_back("result " + nestedSum(operators) + " (" +
                           std::to_string(2 * operators + 1) + " nodes, drawn) on line 1");
    }
    std::istringstream in(input + "e");
    Recorder recorder(true);
    Engine engine(in, kMarker, recorder);
    static_cast<void>(engine.convertNext());
    EXPECT_EQ(recorder.events, expected);
    EXPECT_EQ(recorder.lastShown, std::min(c.characters, kMaxShownSteps));
    EXPECT_EQ(recorder.lastStopped, stops);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, StepCap,
    ::testing::Values(CapCase{"AllShownOneShortOfTheCap", kMaxShownSteps - 1, false},
                      CapCase{"AllShownAtTheCapTheLastRefused", kMaxShownSteps, true},
                      CapCase{"StopOnePastTheCap", kMaxShownSteps + 1, false},
                      CapCase{"StopOnceThreePastTheCap", kMaxShownSteps + 3, false},
                      CapCase{"StopBeforeARefusedCharacter", kMaxShownSteps + 2, true}),
    capName);

// Past the stop the record shows nothing more, and its count stays at the cap; a new record starts
// from the first step.
TEST(StepRecordTest, ShowsNothingPastTheStop) {
    Converter converter;
    StepRecord record;
    for (std::size_t i = 0; i < kMaxShownSteps; ++i) {
        converter.step('1');
        ASSERT_EQ(record.follow('1', converter), StepRecord::Kind::kStep) << "step " << i + 1;
    }
    converter.step('+');
    EXPECT_EQ(record.follow('+', converter), StepRecord::Kind::kStop);
    converter.step('+');
    EXPECT_EQ(record.follow('+', converter), StepRecord::Kind::kNone);
    EXPECT_EQ(record.shown(), kMaxShownSteps);
    EXPECT_EQ(record.stack().size(), kMaxShownSteps) << "the stack as the last shown step left it";
    converter.clear();
    record = StepRecord();
    converter.step('7');
    EXPECT_EQ(record.follow('7', converter), StepRecord::Kind::kStep);
    EXPECT_EQ(record.stack(), std::vector<std::string>{"7"});
    EXPECT_EQ(record.shown(), 1U);
}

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
    EXPECT_EQ(recorder.events,
              (Events{"step 1 1", "step 2 1 2", "result +1+23 (5 nodes, drawn) on line 1"}));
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
              "result " + *test::referencePrefix(postfix) + " (599999 nodes, drawn) on line 1");
}

// A session's answer is the next non-blank character, which may stand on the expression's line.
TEST(EngineTest, ReadsTheNextCharacterAfterAnExpression) {
    std::istringstream in("12+e \n y34*e");
    Recorder recorder(false);
    Engine engine(in, kMarker, recorder);
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(engine.readAnswer(), 'y');
    EXPECT_EQ(engine.convertNext(), Engine::Outcome::kConverted);
    EXPECT_EQ(engine.readAnswer(), InputReader::kEnd);
    EXPECT_EQ(recorder.events, (Events{"result +12 (3 nodes, drawn) on line 1",
                                       "result *34 (3 nodes, drawn) on line 2"}));
}

}  // namespace
}  // namespace p2p
