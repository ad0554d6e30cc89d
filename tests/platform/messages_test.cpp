/*
 * Tests the window messaging of platform/messages.h within one process and across a spawned copy
 * of the test binary. It covers per-thread window handles, SendMessage running the procedure on
 * the owner thread and returning its result, PostMessage queuing, dispatch through ProcessMessages
 * and WaitDispatching, destruction answering pending sends with zero, and the C entry points.
 * Worker runs a body on its own thread and joins it while the test thread dispatches, so sends
 * aimed at the test thread's windows are served. WakeCounter hooks the queue wake-up so a test can
 * learn that messages are queued without dispatching them.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Read to hand the spawned child a copy of the current environment plus the marker that selects
// its role.
extern char** environ;

using namespace platform;

namespace {

// Milliseconds; every wait in this file is bounded by it, whether dispatching, on a condition
// variable or in poll.
constexpr uint32_t Deadline = 10000;
// Paired with wParam 2222 so the procedure can tell this send from any other message.
constexpr UINT WM_DRIVERERROR = 3246;

// A thread whose end the test waits for with a deadline, dispatching its own messages meanwhile. A
// thread that misses it is stuck for good (a deadlock), so the run stops there.
class Worker {
public:
    // The thread starts at once and sets finished_ only after body returns. finished_ is declared
    // before thread_, so it is initialised before the thread can store to it. An exception
    // escaping body ends the program through std::terminate.
    explicit Worker(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              body();
              finished_.store(true);
          }) {}
    // A Worker that leaves scope unjoined still waits with dispatching, so its body cannot outlive
    // the locals it captured.
    ~Worker() {
        if (thread_.joinable()) Join();
    }
    void Join() {
        // Waiting by dispatching lets a body that sends to a window of the joining thread finish,
        // where a plain join would block both threads. Aborting keeps the run from going on while
        // the thread still refers to the test's locals.
        if (!WaitDispatching([this] { return finished_.load(); }, Deadline)) {
            std::fprintf(stderr, "worker thread did not finish: deadlock\n");
            std::abort();
        }
        thread_.join();
    }

private:
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

// Counts the wake-ups of a thread's queue, so a test can wait until messages are queued without
// dispatching them.
class WakeCounter {
public:
    // The hook captures this, so each test resets it with SetThreadWakeHook({}) before the counter
    // goes away. It is called from the thread doing the wake, so count_ is guarded by mu_.
    void Install() {
        SetThreadWakeHook([this] {
            std::lock_guard lock(mu_);
            ++count_;
            cv_.notify_all();
        });
    }
    // Counts add up from Install onwards, so callers pass running totals such as 1 and then 2.
    // Returns false if the total is not reached within Deadline.
    bool WaitFor(int count) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(Deadline), [&] { return count_ >= count; });
    }
    int Count() {
        std::lock_guard lock(mu_);
        return count_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Passed by address in lParam; the fixed array lets the handler write back into the sender's
// record in place.
struct ErrorRecord {
    int code;
    char text[64];
};

} // namespace

TEST(WindowSend, FromAnotherThreadRunsOnTheOwnerAndReturnsTheHandlersResult) {
    const auto owner = std::this_thread::get_id();
    std::thread::id ranOn;
    std::string seenText;
    int seenCode = 0;
    const HWND wnd = CreateWindowHandle([&](HWND, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        ranOn = std::this_thread::get_id();
        // Any other message returns -1, so a wrong message shows up as a result other than 4321.
        if (msg != WM_DRIVERERROR || wParam != 2222) return -1;
        // The record lives on the sender's stack; it is valid for as long as the call lasts.
        auto* record = reinterpret_cast<ErrorRecord*>(lParam);
        seenCode = record->code;
        seenText = record->text;
        // Overwriting the text shows the handler works on the sender's own record; afterCall then
        // checks that the sender waited for it.
        std::strcpy(record->text, "read");
        return 4321;
    });
    ASSERT_NE(wnd, 0u);

    LRESULT result = 0;
    std::string afterCall;
    Worker sender([&] {
        ErrorRecord record{-17, {}};
        std::strcpy(record.text, "port closed");
        result = SendMessage(wnd, WM_DRIVERERROR, 2222, reinterpret_cast<LPARAM>(&record));
        afterCall = record.text;
    });
    // The handler runs here, while Join dispatches the main thread's messages, which is why ranOn
    // equals owner.
    sender.Join();

    EXPECT_EQ(result, 4321);
    EXPECT_EQ(ranOn, owner);
    EXPECT_EQ(seenCode, -17);
    EXPECT_EQ(seenText, "port closed");
    EXPECT_EQ(afterCall, "read") << "the sender went on before the handler had finished";
    EXPECT_TRUE(DestroyWindowHandle(wnd));
}

TEST(WindowSend, OnTheOwnerThreadCallsTheProcedureAtOnceAndNests) {
    HWND wnd = 0;
    int depth = 0, deepest = 0;
    wnd = CreateWindowHandle([&](HWND self, UINT, WPARAM wParam, LPARAM) -> LRESULT {
        deepest = std::max(deepest, ++depth);
        // Each level sends wParam-1 to itself. Starting at 10 gives 11 nested calls (10 down to
        // 0), and the result is 10: level 0 returns 0 and each level above adds 1.
        const LRESULT r = wParam == 0 ? 0 : SendMessage(self, 1, wParam - 1, 0) + 1;
        --depth;
        return r;
    });
    ASSERT_NE(wnd, 0u);
    EXPECT_EQ(SendMessage(wnd, 1, 10, 0), 10);
    EXPECT_EQ(deepest, 11);
    // False means nothing was dispatched, so the nested sends ran directly instead of being
    // queued.
    EXPECT_FALSE(ProcessMessages()) << "a send on the owner thread must not be queued";
    DestroyWindowHandle(wnd);
}

TEST(WindowSend, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    constexpr int Rounds = 300;
    std::atomic<HWND> windows[2] = {0, 0};
    std::atomic<int> finished{0};
    int good[2] = {0, 0};
    auto side = [&](int me) {
        windows[me] = CreateWindowHandle(
            [](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT { return static_cast<LRESULT>(wParam) * 2; });
        // Dispatching while waiting serves any send the other side has already started.
        WaitDispatching([&] { return windows[1 - me].load() != 0; }, Deadline);
        for (int i = 1; i <= Rounds; ++i) {
            // The test passes only if a thread blocked in SendMessage still serves sends to its
            // own window; a round counts only if 2*i comes back.
            if (SendMessage(windows[1 - me], 7, i, 0) == 2 * i) ++good[me];
        }
        ++finished;
        // Our window must live until the other side has finished sending to it.
        WaitDispatching([&] { return finished.load() == 2; }, Deadline);
        DestroyWindowHandle(windows[me]);
    };
    Worker a([&] { side(0); });
    Worker b([&] { side(1); });
    a.Join();
    b.Join();
    EXPECT_EQ(good[0], Rounds);
    EXPECT_EQ(good[1], Rounds);
}

TEST(WindowSend, AHandlerMaySendBackToTheThreadThatWaitsForIt) {
    std::atomic<HWND> workerWnd{0};
    const HWND mainWnd = CreateWindowHandle([&](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT {
        // Runs on the main thread while the worker is blocked sending to mainWnd, so this nested
        // send must be served by that waiting worker.
        return SendMessage(workerWnd, 2, wParam, 0) + 1;
    });
    LRESULT result = 0;
    Worker worker([&] {
        workerWnd = CreateWindowHandle(
            [](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT { return static_cast<LRESULT>(wParam) * 10; });
        result = SendMessage(mainWnd, 1, 4, 0);
        DestroyWindowHandle(workerWnd);
    });
    worker.Join();
    // 4 goes to the worker's window and becomes 40; the main handler adds 1, giving 41.
    EXPECT_EQ(result, 41);
    DestroyWindowHandle(mainWnd);
}

// The send queued behind the one that throws is dispatched in the same pass: no later wake may come.
TEST(WindowSend, AHandlerThatThrowsStillAnswersTheSenderAndEndsOnlyItsOwnMessage) {
    const HWND wnd = CreateWindowHandle([](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == 1) throw std::runtime_error("handler failed");
        return 7;
    });
    WakeCounter wakes;
    wakes.Install();
    LRESULT first = -1, second = -1;
    Worker throwing([&] { first = SendMessage(wnd, 1, 0, 0); });
    // Waiting for the first wake before starting the second sender fixes the queue order: the
    // throwing send first, the other behind it.
    ASSERT_TRUE(wakes.WaitFor(1));
    Worker behind([&] { second = SendMessage(wnd, 2, 0, 0); });
    ASSERT_TRUE(wakes.WaitFor(2));
    // The handler's exception comes out of ProcessMessages; its sender is still answered, with 0
    // as checked below.
    EXPECT_THROW(ProcessMessages(), std::runtime_error);
    EXPECT_FALSE(ProcessMessages()) << "a message behind the one that threw was left queued";
    throwing.Join();
    behind.Join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 7);
    SetThreadWakeHook({});
    DestroyWindowHandle(wnd);
}

// A timed send the owner does not take in time, or whose owner's loop cannot be woken, is taken back:
// its sender goes on and the procedure never sees what its stack held.
TEST(WindowSend, ASendTheOwnerDoesNotTakeIsWithdrawn) {
    std::atomic<int> calls{0};
    const HWND wnd = CreateWindowHandle([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    // Run once with an owner that never dispatches and once with a wake hook that fails.
    for (const bool wakeFails : {false, true}) {
        SCOPED_TRACE(wakeFails ? "the wake hook throws" : "the owner is busy");
        if (wakeFails) SetThreadWakeHook([] { throw std::bad_alloc(); });
        bool taken = true;
        std::thread sender([&] {
            try {
                // The main thread uses a plain std::thread join below and does not dispatch, so
                // the 50 ms send cannot be taken. With a throwing hook, the infinite wait must
                // still end; the catch covers the hook's exception if it comes out of the call.
                taken = SendMessageTimeout(wnd, 1, 0, 0, wakeFails ? kWaitForever : 50);
            } catch (...) {
            }
        });
        sender.join();
        EXPECT_FALSE(taken);
        // Nothing from the withdrawn sends is left queued for a later dispatch.
        EXPECT_FALSE(ProcessMessages());
    }
    SetThreadWakeHook({});
    EXPECT_EQ(calls.load(), 0);
    DestroyWindowHandle(wnd);
}

TEST(WindowDestroy, AnswersPendingSendsZeroAndDropsPostedMessages) {
    std::atomic<int> calls{0};
    const HWND wnd = CreateWindowHandle([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    WakeCounter wakes;
    wakes.Install();
    constexpr int Senders = 4;
    std::vector<LRESULT> results(Senders, -1);
    std::vector<std::unique_ptr<Worker>> senders;
    for (int i = 0; i < Senders; ++i) {
        // Each sender blocks in SendMessage until the window answers or goes away.
        senders.push_back(std::make_unique<Worker>([&, i] { results[i] = SendMessage(wnd, 5, i, 0); }));
    }
    EXPECT_TRUE(PostMessage(wnd, 6, 0, 0));
    // One wake for each of the 4 sends plus one for the post, so 5 in total.
    ASSERT_TRUE(wakes.WaitFor(Senders + 1)) << "the sends were never queued";

    // Destroying the window releases every blocked sender with 0, and the posted message is never
    // dispatched.
    EXPECT_TRUE(DestroyWindowHandle(wnd));
    for (auto& s : senders)
        s->Join();
    for (LRESULT r : results)
        EXPECT_EQ(r, 0);
    EXPECT_FALSE(ProcessMessages());
    EXPECT_EQ(calls.load(), 0);

    // A removed hook is no longer called.
    SetThreadWakeHook({});
    const int before = wakes.Count();
    const HWND other = CreateWindowHandle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    Worker poster([&] { PostMessage(other, 1, 0, 0); });
    poster.Join();
    EXPECT_EQ(wakes.Count(), before);
    DestroyWindowHandle(other);
}

TEST(WindowDestroy, IsWindowAndMessagesFollowTheWindowsLife) {
    int calls = 0;
    const HWND wnd = CreateWindowHandle([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; });
    ASSERT_NE(wnd, 0u);
    EXPECT_TRUE(IsWindow(wnd));
    EXPECT_FALSE(IsWindow(0));
    // A window with an empty procedure is refused with handle 0.
    EXPECT_EQ(CreateWindowHandle(WindowProc{}), 0u);

    bool foreignDestroy = true;
    // Another thread's destroy fails while the owner thread lives.
    Worker other([&] { foreignDestroy = DestroyWindowHandle(wnd); });
    other.Join();
    EXPECT_FALSE(foreignDestroy) << "only the owner thread may destroy a live thread's window";
    EXPECT_TRUE(IsWindow(wnd));

    EXPECT_TRUE(DestroyWindowHandle(wnd));
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_FALSE(DestroyWindowHandle(wnd));
    EXPECT_EQ(SendMessage(wnd, 1, 0, 0), 0);
    EXPECT_FALSE(PostMessage(wnd, 1, 0, 0));
    EXPECT_EQ(calls, 0);
}

TEST(WindowDestroy, AThreadThatEndsTakesItsWindowsWithIt) {
    std::atomic<HWND> wnd{0};
    std::atomic<bool> sendQueued{false};
    std::atomic<bool> handlerRan{false};
    Worker owner([&] {
        WakeCounter wakes;
        wakes.Install();
        wnd = CreateWindowHandle([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
            handlerRan = true;
            return 1;
        });
        // The owner waits until the sender's message has woken it, then returns without
        // dispatching. Its windows end with the thread, which answers the queued send with 0.
        sendQueued = wakes.WaitFor(1);
        SetThreadWakeHook({});
        // Ends without dispatching.
    });
    // Dispatching while waiting, since the main thread's handle wait and the owner's creation run
    // concurrently.
    WaitDispatching([&] { return wnd.load() != 0; }, Deadline);
    LRESULT result = -1;
    Worker sender([&] { result = SendMessage(wnd, 1, 0, 0); });
    owner.Join();
    sender.Join();
    EXPECT_TRUE(sendQueued.load());
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(handlerRan.load());
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_EQ(SendMessage(wnd, 1, 0, 0), 0);
    EXPECT_FALSE(PostMessage(wnd, 1, 0, 0));
}

TEST(WindowPost, KeepsTheOrderOfEachSender) {
    constexpr int PerSender = 1000;
    std::vector<WPARAM> received;
    const HWND wnd = CreateWindowHandle([&](HWND, UINT, WPARAM wParam, LPARAM) -> LRESULT {
        received.push_back(wParam);
        return 0;
    });
    std::atomic<int> accepted{0};
    auto poster = [&](WPARAM source) {
        for (int i = 0; i < PerSender; ++i) {
            // Bits 16 and up carry the sender and the low 16 bits the index; sender 2, index 5
            // gives 0x20005. Indices up to 999 fit in 16 bits.
            if (PostMessage(wnd, 9, (source << 16) | i, 0)) ++accepted;
        }
    };
    Worker a([&] { poster(1); });
    Worker b([&] { poster(2); });
    a.Join();
    b.Join();
    EXPECT_EQ(accepted.load(), 2 * PerSender);
    // The procedure runs only on this thread during dispatch, so received needs no lock.
    ASSERT_TRUE(WaitDispatching([&] { return received.size() == 2 * PerSender; }, Deadline));
    // Indexed by sender 1 or 2; slot 0 is unused.
    int next[3] = {0, 0, 0};
    for (WPARAM w : received) {
        const WPARAM source = w >> 16;
        ASSERT_TRUE(source == 1 || source == 2);
        ASSERT_EQ(static_cast<int>(w & 0xFFFF), next[source]) << "out of order from sender " << source;
        ++next[source];
    }
    DestroyWindowHandle(wnd);
}

TEST(WindowPost, AProcedurePostingToItselfDoesNotHoldProcessMessages) {
    int calls = 0;
    const HWND wnd = CreateWindowHandle([&](HWND self, UINT, WPARAM, LPARAM) -> LRESULT {
        ++calls;
        PostMessage(self, 1, 0, 0);
        return 0;
    });
    PostMessage(wnd, 1, 0, 0);
    // A message posted during dispatch waits for the next call, so each call runs the procedure
    // once and returns.
    EXPECT_TRUE(ProcessMessages());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ProcessMessages());
    EXPECT_EQ(calls, 2);
    DestroyWindowHandle(wnd);
    // Destroying the window drops the self-post still queued.
    EXPECT_FALSE(ProcessMessages());
}

TEST(WindowHandles, AreNonZeroUniqueAndNotSoonReused) {
    constexpr int PerThread = 2000;
    auto proc = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; };
    std::vector<HWND> a, b;
    auto make = [&](std::vector<HWND>& out) {
        for (int i = 0; i < PerThread; ++i)
            out.push_back(CreateWindowHandle(proc));
        for (HWND h : out)
            DestroyWindowHandle(h);
    };
    Worker ta([&] { make(a); });
    Worker tb([&] { make(b); });
    ta.Join();
    tb.Join();
    // 4000 distinct values mean no handle was handed out twice, even to two threads creating at
    // once.
    std::set<HWND> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 2u * PerThread);
    EXPECT_EQ(all.count(0), 0u);

    // None of the next 1000 creations may return the handle just destroyed.
    const HWND gone = CreateWindowHandle(proc);
    DestroyWindowHandle(gone);
    std::vector<HWND> later;
    for (int i = 0; i < 1000; ++i)
        later.push_back(CreateWindowHandle(proc));
    for (HWND h : later) {
        EXPECT_NE(h, gone) << "a destroyed handle came back at once";
        DestroyWindowHandle(h);
    }
}

namespace {

// Reached by HostProc only through the context pointer given to ostro_create_window.
struct HostContext {
    int calls = 0;
    std::set<uint32_t> messages;
};

// Returns wParam plus 1000, so a send with wParam 5 answers 1005.
intptr_t HostProc(void* context, uint32_t, uint32_t msg, uintptr_t wParam, intptr_t) {
    auto* host = static_cast<HostContext*>(context);
    ++host->calls;
    host->messages.insert(msg);
    return static_cast<intptr_t>(wParam) + 1000;
}

} // namespace

TEST(WindowCApi, AHostCreatesAWindowAndPumpsIt) {
    // A null procedure yields handle 0.
    EXPECT_EQ(ostro_create_window(nullptr, nullptr), 0u);
    HostContext host;
    std::atomic<uint32_t> wnd{0};
    std::atomic<bool> stop{false};
    int pumpedWhenIdle = -1;
    Worker hostThread([&] {
        const uint32_t created = ostro_create_window(&HostProc, &host);
        // wnd is published only after this pump, so nothing can be queued yet and the idle pump
        // reports 0.
        pumpedWhenIdle = ostro_pump_messages(0);
        wnd = created;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Deadline);
        while (!stop.load() && std::chrono::steady_clock::now() < until)
            ostro_pump_messages(20);
        ostro_destroy_window(wnd);
    });
    ASSERT_TRUE(WaitDispatching([&] { return wnd.load() != 0; }, Deadline));
    EXPECT_EQ(ostro_is_window(wnd), 1);
    EXPECT_EQ(ostro_post_message(wnd, 0x10, 0, 0), 1);
    EXPECT_EQ(ostro_send_message(wnd, 0x401, 5, 0), 1005);
    stop = true;
    hostThread.Join();
    EXPECT_EQ(pumpedWhenIdle, 0);
    // Exactly two calls: one for the post and one for the send.
    EXPECT_EQ(host.calls, 2);
    EXPECT_EQ(host.messages, (std::set<uint32_t>{0x10, 0x401}));
    EXPECT_EQ(ostro_is_window(wnd), 0);
    EXPECT_EQ(ostro_send_message(wnd, 0x401, 5, 0), 0);
}

// Another process of the namespace, started from this test program: it takes handles while the test
// does, reports them, and dies holding them.
namespace {

// Number of windows each process creates; both sets are checked for overlap.
constexpr int ChildWindows = 1500;

// Each chunk waits at most Deadline in poll. Returns false on timeout, error or end of input (read
// returning 0).
bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, Deadline) <= 0) return false;
        const ssize_t got = ::read(fd, p, size);
        if (got <= 0) return false;
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

// Loops because write may take only part of the buffer.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, p, size);
        if (put <= 0) return false;
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// The child reads on fd 3 and writes on fd 4. It sends 'R', then waits for the parent's 'G' so
// that both processes create their handles at the same time. It then sends its handles as raw
// bytes.
int RunWindowChild() {
    char go = 0;
    if (!WriteAll(4, "R", 1) || !ReadAll(3, &go, 1)) return 1;
    std::vector<HWND> handles;
    for (int i = 0; i < ChildWindows; ++i) {
        handles.push_back(CreateWindowHandle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }));
    }
    if (!WriteAll(4, handles.data(), handles.size() * sizeof(HWND))) return 1;
    // Hold the windows until the test closes its end, then die without destroying them.
    pollfd pfd{3, POLLIN, 0};
    ::poll(&pfd, 1, 60000);
    // The caller ends the child with _exit, so no destructors run and the windows stay
    // undestroyed.
    return 0;
}

// Runs during static initialisation, so a child started with the marker exits before any test
// runs.
[[maybe_unused]] const bool windowChild = [] {
    if (std::getenv("QUILLARY_WINDOW_CHILD") != nullptr) ::_exit(RunWindowChild());
    return false;
}();

} // namespace

TEST(WindowProcesses, HandlesAreUniqueAcrossProcessesAndDieWithTheirOwner) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Moved above 4 first, so that placing them on 3 and 4 cannot overwrite one with the other.
    const int childIn = ::fcntl(toChild[0], F_DUPFD_CLOEXEC, 10);
    const int childOut = ::fcntl(fromChild[1], F_DUPFD_CLOEXEC, 10);
    posix_spawn_file_actions_adddup2(&actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&actions, childOut, 4);
    // The child inherits the parent's environment plus the marker that makes it run
    // RunWindowChild.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.emplace_back("QUILLARY_WINDOW_CHILD=1");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Re-executes the running test binary.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(childIn);
    ::close(childOut);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The parent's copies of the child's pipe ends are closed first; otherwise the parent would
    // never see end of input from the child.
    ASSERT_EQ(spawned, 0);

    char ready = 0;
    ASSERT_TRUE(ReadAll(fromChild[0], &ready, 1));
    // Releases the child so both processes take handles concurrently.
    ASSERT_TRUE(WriteAll(toChild[1], "G", 1));
    std::vector<HWND> mine;
    for (int i = 0; i < ChildWindows; ++i) {
        mine.push_back(CreateWindowHandle([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; }));
    }
    std::vector<HWND> theirs(ChildWindows);
    ASSERT_TRUE(ReadAll(fromChild[0], theirs.data(), theirs.size() * sizeof(HWND)));

    std::set<HWND> all(mine.begin(), mine.end());
    all.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(all.size(), 2u * ChildWindows);
    EXPECT_EQ(all.count(0), 0u);
    int liveTheirs = 0;
    for (HWND h : theirs)
        liveTheirs += IsWindow(h) ? 1 : 0;
    EXPECT_EQ(liveTheirs, ChildWindows);
    // A send to a window of another process returns 0.
    EXPECT_EQ(SendMessage(theirs[0], 1, 0, 0), 0) << "a send to another process is not delivered";

    // The child ends when its input closes; left unreaped it is a zombie, which counts as dead.
    ::close(toChild[1]);
    char rest = 0;
    pollfd pfd{fromChild[0], POLLIN, 0};
    // A readable end that reads 0 bytes shows that the child has closed its output by exiting.
    ASSERT_EQ(::poll(&pfd, 1, Deadline), 1);
    EXPECT_EQ(::read(fromChild[0], &rest, 1), 0);
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its windows are checked while the pid still exists.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(info.si_status, 0);
    liveTheirs = 0;
    for (HWND h : theirs)
        liveTheirs += IsWindow(h) ? 1 : 0;
    EXPECT_EQ(liveTheirs, 0);
    ::waitpid(child, nullptr, 0);
    ::close(fromChild[0]);

    for (HWND h : mine) {
        EXPECT_TRUE(IsWindow(h));
        DestroyWindowHandle(h);
    }
}
