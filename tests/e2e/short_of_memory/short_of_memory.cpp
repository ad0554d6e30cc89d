// Preloaded into a program of the system (LD_PRELOAD) to run it short of memory for a while: once the
// file named by QUILLARY_SHORT_OF_MEMORY appears, one in five of the allocations the system's own
// code makes fails for four seconds; then the file is removed, which tells the test that memory is
// back. Allocations of the libraries it uses go on: Qt, for one, ends the process when one of its own
// fails inside its event loop.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <link.h>
#include <new>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

const char* const ControlFile = std::getenv("QUILLARY_SHORT_OF_MEMORY");

uint64_t NowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Where the system's own code lies: the program (the first object the loader lists) and its platform
// library.
struct TRange {
    uintptr_t begin = UINTPTR_MAX, end = 0;
    bool Holds(uintptr_t at) const { return at >= begin && at < end; }
};
struct TOwnCode {
    TRange ranges[2];
    bool first = true;
};
const TOwnCode Own = [] {
    TOwnCode own;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* o = static_cast<TOwnCode*>(data);
            const std::string_view name = info->dlpi_name == nullptr ? "" : info->dlpi_name;
            TRange* r = std::exchange(o->first, false)           ? &o->ranges[0]
                        : name.ends_with("/libostroplatform.so") ? &o->ranges[1]
                                                                 : nullptr;
            for (int i = 0; r != nullptr && i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD) continue;
                r->begin = std::min<uintptr_t>(r->begin, info->dlpi_addr + segment.p_vaddr);
                r->end = std::max<uintptr_t>(r->end, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
            }
            return 0;
        },
        &own);
    return own;
}();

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
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (ControlFile != nullptr && (Own.ranges[0].Holds(at) || Own.ranges[1].Holds(at)) && Short()) {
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
