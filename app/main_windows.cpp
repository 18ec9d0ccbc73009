// The entry point on Windows: the command line is taken as the system holds it, in UTF-16 (wmain,
// linked with -municode), and handed on in UTF-8, so that no character of an argument is lost to
// the console's code page.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "quoting.h"
#include "run.h"

namespace {

// A surrogate that is not one of a pair comes out in generalized UTF-8, which an unknown
// argument shows by its code.
class WindowsCommandLine final : public p2p::CommandLine {
public:
    WindowsCommandLine(int argc, wchar_t* argv[])
        : CommandLine(p2p::Utf8Form::generalized), wide_(argv, static_cast<std::size_t>(argc)) {}

    std::span<const char* const> words() override {
        for (const wchar_t* word : wide_) {
            words_.push_back(p2p::utf8FromUtf16(reinterpret_cast<const char16_t*>(word)));
        }
        for (const std::string& word : words_) {
            pointers_.push_back(word.c_str());
        }
        return pointers_;
    }

private:
    std::span<wchar_t*> wide_;
    std::vector<std::string> words_;
    std::vector<const char*> pointers_;
};

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    WindowsCommandLine commandLine(argc, argv);
    return p2p::run(commandLine);
}
