// Asks the system what this process has mapped, so that a test can see memory go back to it,
// and how much address space it holds, in any build, not only under a leak checker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#endif

namespace p2p::test {

// Whether the tests can ask: only on Linux.
inline constexpr bool kCanSeeMappings =
#if defined(__linux__)
    true;
#else
    false;
#endif

// True when the page holding `address` is mapped into this process. Where kCanSeeMappings is
// false, always true.
inline bool isMapped([[maybe_unused]] std::uintptr_t address) {
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::array<unsigned char, 1> resident{};
    // mincore fails with ENOMEM exactly when the range holds a page that is not mapped.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a page address, never read
    const int status = mincore(reinterpret_cast<void*>(address & ~(page - 1)), 1, resident.data());
    return status == 0 || errno != ENOMEM;
#else
    return true;
#endif
}

// Pages mapped for as long as the object lives, at whatever address the system picks: aligned
// to a page and to nothing larger, as the operand stack's blocks lie between the pool's slabs.
// Where kCanSeeMappings is false, nothing is mapped.
class PageMapping {
public:
    explicit PageMapping([[maybe_unused]] std::size_t pages) {
#if defined(__linux__)
        bytes_ = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        memory_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED) {
            memory_ = nullptr;
        }
#endif
    }
    ~PageMapping() {
#if defined(__linux__)
        if (memory_ != nullptr) {
            munmap(memory_, bytes_);
        }
#endif
    }
    PageMapping(const PageMapping&) = delete;
    PageMapping& operator=(const PageMapping&) = delete;
    PageMapping(PageMapping&&) = delete;
    PageMapping& operator=(PageMapping&&) = delete;

    [[nodiscard]] bool mapped() const noexcept {
        return memory_ != nullptr;
    }

private:
    void* memory_ = nullptr;
    std::size_t bytes_ = 0;
};

// The address space this process holds (VmSize), or nothing where the system does not say.
inline std::optional<std::size_t> addressSpaceBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return std::nullopt;
}

}  // namespace p2p::test
