// Shared by the fuzz targets: runs a console session in-process over string streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "console.h"

namespace p2p::fuzz {

inline constexpr std::string_view kPrompt =
    "Input the Express(\xCA\xE4\xC8\xEB 'e'\xB1\xEA\xCA\xB6\xBD\xE1\xCA\xF8):";
inline constexpr std::string_view kAgain = "Try again?(y/n)\n";

struct Session {
    std::string output;
    int status;
};

inline Session runSession(std::string input) {
    std::istringstream in(std::move(input));
    std::ostringstream out;
    const int status = runConsole(in, out);
    return {out.str(), status};
}

}  // namespace p2p::fuzz
