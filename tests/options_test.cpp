// Tests of the command line in-process, for what the end-to-end table cannot reach: a start
// without even the program's name, and a text that cannot be written.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "test_support.h"

namespace p2p {
namespace {

TEST(CommandLine, WithoutArgumentsLeavesTheSessionToRun) {
    for (const std::vector<const char*>& commandLine :
         {std::vector<const char*>{}, std::vector<const char*>{"postfix2prefix"}}) {
        std::ostringstream out;
        std::ostringstream err;
        const Request request = handleCommandLine(commandLine, out, err);
        EXPECT_EQ(request.status, std::nullopt) << commandLine.size() << " words";
        EXPECT_FALSE(request.views.tree || request.views.steps) << commandLine.size() << " words";
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "");
    }
}

TEST(CommandLine, TextThatCannotBeWrittenIsAFailedWrite) {
    for (const char* option : {"--help", "-h", "--version"}) {
        const std::vector<const char*> commandLine{"postfix2prefix", option};
        std::ostringstream out;
        out.setstate(std::ios::badbit);
        std::ostringstream err;
        EXPECT_EQ(handleCommandLine(commandLine, out, err).status, test::kStatusOutputFailed)
            << option;
        EXPECT_EQ(err.str(), "") << option;
    }
}

}  // namespace
}  // namespace p2p
