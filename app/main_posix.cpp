// The entry point on POSIX systems: the command line is the program's bytes as they came.
#include <cstddef>
#include <span>

#include "run.h"

namespace {

class PosixCommandLine final : public p2p::CommandLine {
public:
    PosixCommandLine(int argc, char* argv[])
        : CommandLine(p2p::Utf8Form::strict), words_(argv, static_cast<std::size_t>(argc)) {}

    std::span<const char* const> words() override { return words_; }

private:
    std::span<const char* const> words_;
};

}  // namespace

int main(int argc, char* argv[]) {
    PosixCommandLine commandLine(argc, argv);
    return p2p::run(commandLine);
}
