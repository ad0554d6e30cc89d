// Preloaded into a program of the system (LD_PRELOAD) to run it short of memory for a while: once the
// file named by QUILLARY_SHORT_OF_MEMORY appears, one in five of the allocations the system's own
// code makes fails for four seconds; then the file is removed, which tells the test that memory is
// back. Allocations of the libraries it uses go on: Qt, for one, ends the process when one of its own
// fails inside its event loop.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

const char* const ControlFile = std::getenv("QUILLARY_SHORT_OF_MEMORY");

uint64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Whether new was called from the system's own code: the program or its platform library.
bool OwnCode(const void* caller) {
    Dl_info info{};
    if (::dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
    const std::string_view name = info.dli_fname;
    return name == program_invocation_name || name.ends_with("/libostroplatform.so");
}

constexpr uint64_t kShortMs = 4000;
std::atomic<uint64_t> nextLook{0}; // when the file is looked for again
std::atomic<uint64_t> shortUntil{0};
std::atomic<uint64_t> calls{0};

bool Short() {
    const uint64_t now = NowMs();
    const uint64_t until = shortUntil.load(std::memory_order_relaxed);
    if (until != 0) {
        if (now < until) return true;
        // The file goes first, so that no thread finds it again and begins another shortage.
        ::unlink(ControlFile);
        shortUntil.store(0);
        return false;
    }
    uint64_t look = nextLook.load(std::memory_order_relaxed);
    if (now < look || !nextLook.compare_exchange_strong(look, now + 20)) return false;
    if (::access(ControlFile, F_OK) != 0) return false;
    shortUntil.store(now + kShortMs);
    return true;
}

void* Allocate(std::size_t size, const void* caller) {
    if (ControlFile != nullptr && Short() && OwnCode(caller)) {
        // A spread-out one in five, whatever thread asks.
        uint64_t x = calls.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 31;
        if (x % 5 == 0) throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

} // namespace

// The forms the program's code calls; the library's delete frees what they give (a sanitizer is told
// not to mind that they come from malloc).
void* operator new(std::size_t n) {
    return Allocate(n, __builtin_return_address(0));
}
void* operator new[](std::size_t n) {
    return Allocate(n, __builtin_return_address(0));
}
