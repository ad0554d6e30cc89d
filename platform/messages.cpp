#include "platform/messages.h"

#include "platform/messages_ipc.h"
#include "platform/thread.h"
#include "platform/window_table.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// The sender waits on its own queue, so that it can dispatch what is sent to it while it waits.
struct SendState {
    std::shared_ptr<ThreadQueue> sender;
    bool done = false; // guarded by sender->mu
    LRESULT result = 0;
};

struct Window {
    Window(HWND h, WindowProc p, std::shared_ptr<ThreadQueue> q)
        : handle(h), proc(std::move(p)), owner(std::move(q)) {}
    const HWND handle;
    const WindowProc proc;
    const std::shared_ptr<ThreadQueue> owner;
    std::atomic<bool> destroyed{false}; // set under owner->mu
};

struct Item {
    std::shared_ptr<Window> window;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<SendState> send; // empty for a posted message
};

struct ThreadQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Item> sent;
    std::deque<Item> posted;
    std::vector<std::shared_ptr<Window>> windows;
    bool dead = false;

    // Separate from mu: the hook is called while it is held, so that removing it waits for a running call.
    std::mutex hookMu;
    std::function<void()> hook;
    // Called on the owner thread only; set and taken out under hookMu too.
    std::function<void()> loopHook;

    bool HasWork() const { return !sent.empty() || !posted.empty(); }
};

struct Registry {
    std::mutex mu;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::vector<std::weak_ptr<ThreadQueue>> hooked; // the queues that were given a hook
};

// Never destroyed: windows may be looked up from exit-time destructors.
Registry& TheRegistry() {
    static Registry* registry = new Registry();
    return *registry;
}

std::shared_ptr<Window> Find(HWND wnd) {
    if (wnd == 0) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    const auto it = r.windows.find(wnd);
    return it == r.windows.end() ? nullptr : it->second;
}

void Complete(const std::shared_ptr<SendState>& send, LRESULT result) {
    ThreadQueue& q = *send->sender;
    {
        std::lock_guard lock(q.mu);
        send->done = true;
        send->result = result;
    }
    q.cv.notify_all();
}

// Takes a send back while its owner has not taken it; false once the owner has.
bool Withdraw(ThreadQueue& q, const std::shared_ptr<SendState>& send) {
    std::lock_guard lock(q.mu);
    const auto it = std::find_if(q.sent.begin(), q.sent.end(), [&](const Item& i) { return i.send == send; });
    if (it == q.sent.end()) return false;
    q.sent.erase(it);
    return true;
}

bool Push(ThreadQueue& q, Item item) {
    const std::shared_ptr<SendState> send = item.send;
    {
        std::lock_guard lock(q.mu);
        if (q.dead || item.window->destroyed.load(std::memory_order_relaxed)) return false;
        (send ? q.sent : q.posted).push_back(std::move(item));
    }
    q.cv.notify_all();
    try {
        std::lock_guard lock(q.hookMu);
        if (q.hook) q.hook();
    } catch (...) {
        // The owner's loop was not woken (no memory to post its wake). A send still queued is taken
        // back, so that its sender does not wait on a loop that may not look; a post waits for the
        // next wake.
        if (send && Withdraw(q, send)) return false;
    }
    return true;
}

// Runs the procedure unless the window has gone; a sender is answered even when the procedure throws.
bool Dispatch(Item& item) {
    struct Answer {
        std::shared_ptr<SendState> send;
        LRESULT result = 0;
        ~Answer() {
            if (send) Complete(send, result);
        }
    } answer{item.send};
    Window& w = *item.window;
    if (w.destroyed.load(std::memory_order_acquire)) return false;
    answer.result = w.proc(w.handle, item.msg, item.wParam, item.lParam);
    return true;
}

// A procedure that throws ends only its own message: the first exception of a pass is kept until the
// items behind it have been dispatched.
bool DispatchKeeping(Item& item, std::exception_ptr& raised) {
    try {
        return Dispatch(item);
    } catch (...) {
        if (!raised) raised = std::current_exception();
        return true;
    }
}

void DestroyWindow(const std::shared_ptr<Window>& w) {
    {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mu);
        const auto it = r.windows.find(w->handle);
        if (it != r.windows.end() && it->second == w) r.windows.erase(it);
    }
    std::vector<Item> dropped;
    {
        ThreadQueue& q = *w->owner;
        std::lock_guard lock(q.mu);
        if (w->destroyed.load(std::memory_order_relaxed)) return;
        w->destroyed.store(true, std::memory_order_release);
        std::erase(q.windows, w);
        for (auto* list : {&q.sent, &q.posted}) {
            for (auto it = list->begin(); it != list->end();) {
                if (it->window == w) {
                    dropped.push_back(std::move(*it));
                    it = list->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (const Item& item : dropped) {
        if (item.send) Complete(item.send, 0);
    }
    if (WindowTable* table = WindowTable::Instance()) table->Release(w->handle);
}

// A thread's windows die with it, and whatever is still queued for it is answered 0.
void Shutdown(ThreadQueue& q) {
    std::vector<std::shared_ptr<Window>> windows;
    {
        std::lock_guard lock(q.mu);
        windows = q.windows;
    }
    for (const auto& w : windows)
        DestroyWindow(w);
    std::deque<Item> rest;
    {
        std::lock_guard lock(q.mu);
        q.dead = true;
        rest.swap(q.sent);
        for (Item& item : q.posted)
            rest.push_back(std::move(item));
        q.posted.clear();
    }
    for (const Item& item : rest) {
        if (item.send) Complete(item.send, 0);
    }
    std::function<void()> hook;
    std::lock_guard lock(q.hookMu);
    hook.swap(q.hook);
}

// What a thread has here hangs from a key (NewThreadKey); the slot is ours, so memory that runs out
// is a std::bad_alloc.
struct ThreadSlot {
    std::shared_ptr<ThreadQueue> queue;
    int loopServingScopes = 0;
};

char goneMark;
void* const kGone = &goneMark; // the key's value once the thread's slot is destroyed

pthread_key_t SlotKey();

// Key destructor. "Gone" is stored again at each call, so that a destructor run after it (glibc calls
// this one again while any is set) still finds the thread ending.
void EndThread(void* value) {
    pthread_setspecific(SlotKey(), kGone);
    if (value == kGone) return;
    const std::unique_ptr<ThreadSlot> slot(static_cast<ThreadSlot*>(value));
    if (slot->queue) Shutdown(*slot->queue);
}

pthread_key_t SlotKey() {
    static const pthread_key_t key = NewThreadKey(EndThread);
    return key;
}

// The calling thread's slot, made on first use when `create`; nullptr once the thread is ending.
ThreadSlot* Slot(bool create) {
    void* value = pthread_getspecific(SlotKey());
    if (value == kGone) return nullptr;
    if (value != nullptr || !create) return static_cast<ThreadSlot*>(value);
    auto slot = std::make_unique<ThreadSlot>();
    if (pthread_setspecific(SlotKey(), slot.get()) != 0) throw std::bad_alloc();
    return slot.release();
}

// The calling thread's queue, made on first use; nullptr once the thread is ending.
std::shared_ptr<ThreadQueue> OwnQueue(bool create = true) {
    ThreadSlot* slot = Slot(create);
    if (slot == nullptr) return nullptr;
    if (!slot->queue && create) slot->queue = std::make_shared<ThreadQueue>();
    return slot->queue;
}

bool ServesLoop() {
    const ThreadSlot* slot = Slot(false);
    return slot != nullptr && slot->loopServingScopes > 0;
}

// A thread whose queue has gone still needs one to wait for an answer on.
std::shared_ptr<ThreadQueue> WaitQueue() {
    auto q = OwnQueue();
    return q ? q : std::make_shared<ThreadQueue>();
}

int DispatchQueued() {
    const auto q = OwnQueue(false);
    if (!q) return 0;
    size_t postBudget = 0;
    {
        std::lock_guard lock(q->mu);
        postBudget = q->posted.size();
    }
    int count = 0;
    std::exception_ptr raised;
    for (;;) {
        Item item;
        {
            std::lock_guard lock(q->mu);
            if (!q->sent.empty()) {
                item = std::move(q->sent.front());
                q->sent.pop_front();
            } else if (postBudget > 0 && !q->posted.empty()) {
                item = std::move(q->posted.front());
                q->posted.pop_front();
                --postBudget;
            } else {
                break;
            }
        }
        if (DispatchKeeping(item, raised)) ++count;
    }
    if (raised) std::rethrow_exception(raised);
    return count;
}

// Waits up to timeoutMs for messages and dispatches them; the number dispatched.
int WaitAndDispatch(uint32_t timeoutMs) {
    const auto q = WaitQueue();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int count = DispatchQueued();
        if (count > 0) return count;
        std::unique_lock lock(q->mu);
        if (!q->cv.wait_until(lock, deadline, [&] { return q->HasWork(); })) return 0;
    }
}

} // namespace

bool WindowsAvailable() {
    return WindowTable::Instance() != nullptr;
}

HWND CreateWindowHandle(WindowProc proc) {
    if (!proc) return 0;
    const auto q = OwnQueue();
    WindowTable* table = WindowTable::Instance();
    if (!q || table == nullptr) return 0;
    // Before the handle exists anywhere, so that another process can post to it at once.
    ipc::StartPostReceiver();
    const HWND handle = table->Allocate();
    if (handle == 0) return 0;
    auto w = std::make_shared<Window>(handle, std::move(proc), q);
    {
        std::lock_guard lock(q->mu);
        q->windows.push_back(w);
    }
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    r.windows[handle] = std::move(w);
    return handle;
}

bool DestroyWindowHandle(HWND wnd) {
    const auto w = Find(wnd);
    if (!w || w->owner != OwnQueue(false)) return false;
    DestroyWindow(w);
    return true;
}

bool IsWindow(HWND wnd) {
    if (wnd == 0) return false;
    if (Find(wnd)) return true;
    WindowTable* table = WindowTable::Instance();
    if (table == nullptr) return false;
    const pid_t owner = table->LiveOwner(wnd);
    return owner != 0 && owner != ::getpid();
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    SendMessageTimeout(wnd, msg, wParam, lParam, kWaitForever, &result);
    return result;
}

bool SendMessageTimeout(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result) {
    LRESULT answer = 0;
    const auto w = Find(wnd);
    if (w && w->owner == OwnQueue(false)) {
        if (!w->destroyed.load(std::memory_order_acquire)) answer = w->proc(wnd, msg, wParam, lParam);
    } else if (w) {
        const auto me = WaitQueue();
        auto send = std::make_shared<SendState>();
        send->sender = me;
        if (!Push(*w->owner, Item{w, msg, wParam, lParam, send})) return false;
        auto deadline = timeoutMs == kWaitForever ? Clock::time_point::max()
                                                  : Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::exception_ptr raised;
        bool withdrawn = false;
        while (!withdrawn) {
            Item incoming;
            {
                std::unique_lock lock(me->mu);
                const auto ready = [&] { return send->done || !me->sent.empty(); };
                if (deadline == Clock::time_point::max())
                    me->cv.wait(lock, ready);
                else if (!me->cv.wait_until(lock, deadline, ready)) {
                    lock.unlock();
                    withdrawn = Withdraw(*w->owner, send);
                    // Otherwise the procedure runs already, on what may live on this stack: its answer
                    // is awaited.
                    deadline = Clock::time_point::max();
                    continue;
                }
                if (send->done) break;
                incoming = std::move(me->sent.front());
                me->sent.pop_front();
            }
            DispatchKeeping(incoming, raised);
        }
        if (raised) std::rethrow_exception(raised);
        if (withdrawn) return false;
        answer = send->result;
    }
    if (result != nullptr) *result = answer;
    return true;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (ipc::PostLocalMessage(wnd, msg, wParam, lParam)) return true;
    if (wnd == 0 || Find(wnd)) return false;
    WindowTable* table = WindowTable::Instance();
    const pid_t owner = table == nullptr ? 0 : table->LiveOwner(wnd);
    return owner != 0 && owner != ::getpid() && ipc::PostToProcess(owner, wnd, msg, wParam, lParam);
}

bool ipc::PostLocalMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const auto w = Find(wnd);
    return w && Push(*w->owner, Item{w, msg, wParam, lParam, nullptr});
}

bool ProcessMessages() {
    return DispatchQueued() > 0;
}

bool WaitMessages(uint32_t timeoutMs) {
    return WaitAndDispatch(timeoutMs) > 0;
}

TWaitsServeLoop::TWaitsServeLoop() {
    // Without memory for the slot, this scope's waits do not run the loop.
    try {
        if (ThreadSlot* slot = Slot(true)) ++slot->loopServingScopes;
    } catch (const std::bad_alloc&) {
    }
}

TWaitsServeLoop::~TWaitsServeLoop() {
    // A scope that counted nothing had none counted around it either: the count is 0 then.
    ThreadSlot* slot = Slot(false);
    if (slot != nullptr && slot->loopServingScopes > 0) --slot->loopServingScopes;
}

bool WaitDispatching(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto q = WaitQueue();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DispatchQueued();
        if (done()) return true;
        if (ServesLoop()) {
            // A copy: a handler run by the loop may replace the hook.
            std::function<void()> serve;
            {
                std::lock_guard lock(q->hookMu);
                serve = q->loopHook;
            }
            if (serve) {
                serve();
                if (done()) return true;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::unique_lock lock(q->mu);
        q->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                         [&] { return q->HasWork(); });
    }
}

namespace {

// Sets one of the calling thread's hooks; the old one is destroyed after the swap, while no call of
// it can be running.
void SetHook(std::function<void()> ThreadQueue::*which, std::function<void()> hook) {
    const auto q = OwnQueue(static_cast<bool>(hook));
    if (!q) return;
    if (hook) {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mu);
        std::erase_if(r.hooked, [&](const std::weak_ptr<ThreadQueue>& h) { return h.expired(); });
        if (std::none_of(r.hooked.begin(), r.hooked.end(), [&](const auto& h) { return h.lock() == q; }))
            r.hooked.push_back(q);
    }
    std::lock_guard lock(q->hookMu);
    ((*q).*which).swap(hook);
}

} // namespace

void SetThreadWakeHook(std::function<void()> hook) {
    SetHook(&ThreadQueue::hook, std::move(hook));
}

void SetThreadLoopHook(std::function<void()> hook) {
    SetHook(&ThreadQueue::loopHook, std::move(hook));
}

void RemoveHook(void (*hook)()) {
    // Nothing is copied: unloading must not fail for want of memory. No hook call takes the registry.
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mu);
    for (const auto& h : r.hooked) {
        const auto q = h.lock();
        if (!q) continue;
        std::lock_guard hookLock(q->hookMu);
        for (std::function<void()>* f : {&q->hook, &q->loopHook}) {
            const auto* target = f->target<void (*)()>();
            if (target != nullptr && *target == hook) *f = nullptr;
        }
    }
}

} // namespace platform

// Nothing may leave a C caller by exception: a procedure that raises is answered 0 here.
extern "C" {

uint32_t ostro_create_window(ostro_window_proc proc, void* context) {
    if (proc == nullptr) return 0;
    try {
        return platform::CreateWindowHandle([proc, context](platform::HWND wnd, platform::UINT msg,
                                                            platform::WPARAM wParam,
                                                            platform::LPARAM lParam) {
            return static_cast<platform::LRESULT>(proc(context, wnd, msg, wParam, lParam));
        });
    } catch (...) {
        return 0;
    }
}

void ostro_destroy_window(uint32_t wnd) {
    try {
        platform::DestroyWindowHandle(wnd);
    } catch (...) {
    }
}

int ostro_is_window(uint32_t wnd) {
    return platform::IsWindow(wnd) ? 1 : 0;
}

intptr_t ostro_send_message(uint32_t wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    try {
        return platform::SendMessage(wnd, msg, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

int ostro_post_message(uint32_t wnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    try {
        return platform::PostMessage(wnd, msg, wParam, lParam) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int ostro_pump_messages(uint32_t timeoutMs) {
    try {
        return platform::WaitAndDispatch(timeoutMs);
    } catch (...) {
        return -1;
    }
}
}
