// The program's exit statuses, every one of them.
#pragma once

namespace p2p {

inline constexpr int kExitSuccess = 0;
// Standard input could not be read, or standard output could not be written; the program stopped
// at that point and said why on standard error.
inline constexpr int kExitStreamFailed = 1;
// Memory ran out; the program said so on standard error.
inline constexpr int kExitOutOfMemory = 2;
// The filter: some input line failed to convert; every other line was converted and written.
inline constexpr int kExitLinesFailed = 3;
// An argument the program does not know: the usual status of a command-line usage error.
inline constexpr int kExitUsage = 64;

}  // namespace p2p
