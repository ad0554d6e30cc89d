/*
 * Tests that each report made through TServerErrorClass lands both in the exchange area's server
 * error list and in a window's log handler, while the object's own Log stays empty. They also
 * cover reports from another thread, reports that get dropped, the 100-record limit of the list,
 * the slot check behind IsServerRunning, and saving a terminal log. The fixture makes a fresh area
 * for each test and points the global Intercom and ServerSlotIndex at it, since the server code
 * reaches the area only through those globals.
 */
#include "server/server_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/intercom.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "server/server_globals.h"
#include "server_test_support.h"
#include "test_run.h"

namespace fs = std::filesystem;
using framework::Intercom;
using framework::TIntercomInterface;
using server::TServerErrorClass;

namespace {

// One report as the window saw it: the code carried in WPARAM and the text read from the pointer
// in LPARAM.
struct TLogLine {
    int32_t code;
    std::string text;
};

// A server window stand-in on the test thread: it keeps what WM_SERVERLOG brought.
class TLogWindow {
public:
    TLogWindow() {
        // The handler keeps only kServerLogMessage and copies the LPARAM text into a std::string
        // at once; every other message is ignored and answered with 0.
        handle = platform::CreateWindowHandle([this](platform::HWND, platform::UINT msg, platform::WPARAM w,
                                                     platform::LPARAM l) -> platform::LRESULT {
            if (msg != TServerErrorClass::kServerLogMessage) return 0;
            // The reporter thread in the cross-thread test calls Lines() while this handler runs
            // on the test thread, so both sides take the same lock.
            std::lock_guard<std::mutex> g(lock);
            lines.push_back(
                {static_cast<int32_t>(static_cast<intptr_t>(w)), reinterpret_cast<const char*>(l)});
            return 0;
        });
    }
    ~TLogWindow() { platform::DestroyWindowHandle(handle); }
    // Returns a copy made under the lock, so a caller can iterate it without holding the lock.
    std::vector<TLogLine> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }

    platform::HWND handle = 0;
    std::mutex lock;
    std::vector<TLogLine> lines;
};

class ServerErrorTest : public ::testing::Test {
protected:
    // Slot 0 is chosen before the area is made, and ServerClosing is reset, so one test's setting
    // cannot carry into the next.
    void SetUp() override {
        servertest::UseRunNamespace();
        framework::ServerSlotIndex = 0;
        area = TIntercomInterface::Create(4, "Quillary.dat");
        ASSERT_TRUE(area && area->IsOpen());
        Intercom = area.get();
        server::ServerClosing = false;
    }
    // Intercom is cleared before the area is released, so the global never points at a freed area.
    void TearDown() override {
        Intercom = nullptr;
        server::ServerClosing = false;
        area.reset();
        framework::ServerSlotIndex = -1;
    }
    // Stops at 100 even if Count is larger; 100 is the list's capacity, as the overflow test
    // shows.
    std::vector<TLogLine> AreaRecords() {
        framework::TServerErrorRegion r;
        area->ServerErrorList.ReadAll(r, false);
        std::vector<TLogLine> out;
        for (int32_t i = 0; i < r.Count && i < 100; ++i)
            out.push_back({r.Records[i].Code, r.Records[i].Text.Get()});
        return out;
    }

    std::unique_ptr<TIntercomInterface> area;
    TLogWindow window;
};

} // namespace

TEST_F(ServerErrorTest, EveryReportGoesToTheAreaAndTheWindowAndNotToTheOwnLog) {
    TServerErrorClass errors(window.handle);
    // Code -9 with a device number and no exception gives the CRC text naming device 17; code -1
    // with an exception takes the exception's message.
    errors.WriteError(-9, 17, nullptr);
    const framework::Exception failure("Сбой потока."_cp);
    errors.WriteError(-1, 0, &failure);
    errors.WriteMessage(0, "x");
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {-9, "Ошибка CRC в ответе устройства 17."_cp}, {-1, "Сбой потока."_cp}, {0, "x"}};
    const auto records = AreaRecords();
    const auto lines = window.Lines();
    ASSERT_EQ(records.size(), expected.size());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(records[i].code, expected[i].first);
        EXPECT_EQ(records[i].text, expected[i].second);
        EXPECT_EQ(lines[i].code, expected[i].first);
        EXPECT_EQ(lines[i].text, expected[i].second);
    }
    // Reports go to the area and the window only, never into the object's own terminal log.
    EXPECT_EQ(errors.Log->GetText(), "");
}

TEST_F(ServerErrorTest, AReportFromAnotherThreadWaitsForTheWindowToTakeIt) {
    TServerErrorClass errors(window.handle);
    std::atomic<bool> returned{false};
    std::size_t seenOnReturn = 0;
    std::thread reporter([&] {
        // The test thread pumps messages through WaitDispatching while this send blocks, so a
        // count of 1 here shows the report returns only after the handler has stored the line.
        errors.WriteMessage(-1, platform::Cp("Потеря связи с устройством."));
        seenOnReturn = window.Lines().size();
        returned = true;
    });
    EXPECT_TRUE(platform::WaitDispatching([&] { return returned.load(); }, 5000));
    reporter.join();
    EXPECT_EQ(seenOnReturn, 1u); // the handler had run before the report returned
}

// The window thread does not dispatch here, as it would not while it is destroyed, or while it is
// held up: a report that sent to it without end would never return.
TEST_F(ServerErrorTest, AWindowClosingOrNotTakingTheLineInTimeIsSkippedButTheAreaStillGetsIt) {
    // The test thread only yields and never dispatches, so in both cases the report must return on
    // its own: at once when closing, after a send timeout when held up.
    for (const bool closing : {true, false}) {
        SCOPED_TRACE(closing ? "closing" : "held up");
        area->ServerErrorList.Clear();
        TServerErrorClass errors(window.handle);
        server::ServerClosing = closing;
        std::atomic<bool> returned{false};
        std::thread reporter([&] {
            errors.WriteMessage(-1, "late");
            returned = true;
        });
        const uint64_t deadline = platform::MonotonicMs() + 5000;
        while (!returned && platform::MonotonicMs() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(returned.load());
        // If the report is stuck, dispatching lets it finish, so join below cannot hang the whole
        // run.
        if (!returned) platform::WaitDispatching([&] { return returned.load(); }, 5000); // free it to fail
        reporter.join();
        // Any message that reached the queue late is delivered here, so an empty Lines() proves
        // the window got nothing.
        platform::ProcessMessages();
        EXPECT_TRUE(window.Lines().empty());
        ASSERT_EQ(AreaRecords().size(), 1u);
        EXPECT_EQ(AreaRecords()[0].text, "late");
    }
}

TEST_F(ServerErrorTest, ADisabledObjectOrAMissingAreaDropsEveryReport) {
    TServerErrorClass errors(window.handle);
    errors.Enabled = false;
    errors.WriteMessage(-1, "dropped");
    errors.WriteError(-9, 1, nullptr);
    errors.Enabled = true;
    // With no area reachable, the report is dropped before it is sent to the window too.
    Intercom = nullptr;
    errors.WriteMessage(-1, "dropped too");
    EXPECT_TRUE(window.Lines().empty());
    EXPECT_TRUE(AreaRecords().empty());
}

TEST_F(ServerErrorTest, RecordsBeyondTheListAreLostButTheWindowGetsThemAll) {
    TServerErrorClass errors(window.handle);
    // Codes run 0 to -104, so the window's last line shows that all 105 reports came through,
    // while the area keeps 100.
    for (int i = 0; i < 105; ++i)
        errors.WriteMessage(-i, "n" + platform::IntToStr(i));
    EXPECT_EQ(AreaRecords().size(), 100u);
    ASSERT_EQ(window.Lines().size(), 105u);
    EXPECT_EQ(window.Lines()[104].code, -104);
}

TEST_F(ServerErrorTest, AServerRunsOnlyWithALiveProcessAndALiveWindowInTheSlot) {
    EXPECT_FALSE(server::IsServerRunning()); // empty slot
    area->ServerData.SetProcessId(static_cast<int32_t>(getpid()));
    EXPECT_FALSE(server::IsServerRunning()); // no window
    area->ServerData.SetWindow(static_cast<int32_t>(window.handle));
    EXPECT_TRUE(server::IsServerRunning());

    // The child exits at once and is reaped, so its pid no longer names a live process.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    area->ServerData.SetProcessId(static_cast<int32_t>(child));
    EXPECT_FALSE(server::IsServerRunning()); // the process is gone

    area->ServerData.SetProcessId(static_cast<int32_t>(getpid()));
    {
        // The scoped window is destroyed at the closing brace, leaving a stale handle in the slot.
        TLogWindow gone;
        area->ServerData.SetWindow(static_cast<int32_t>(gone.handle));
        EXPECT_TRUE(server::IsServerRunning());
    }
    EXPECT_FALSE(server::IsServerRunning()); // its window was destroyed
    // The slot again holds a live pid and window, but with Intercom cleared there is no area to
    // read it from.
    Intercom = nullptr;
    area->ServerData.SetWindow(static_cast<int32_t>(window.handle));
    EXPECT_FALSE(server::IsServerRunning()); // no area
}

// The old file holds 100000 bytes, so equality after saving proves the file is truncated and
// replaced, not overwritten in place.
TEST(RemoteLogSave, TheTextGoesOutWithoutTerminatorAndReplacesTheFile) {
    framework::TTerminalDataClass log;
    log.AddLine("/------ Client and Server params -------/");
    log.AddLine("Устройство не найдено или недоступно."_cp);
    std::ostringstream stream;
    EXPECT_TRUE(server::SaveLogToStream(log, stream));
    EXPECT_EQ(stream.str(), log.GetText());

    const testrun::TTempDir temp("remote-log");
    const fs::path& dir = temp.Path;
    const fs::path file = dir / "remote.txt";
    {
        std::ofstream old(file, std::ios::binary);
        old << std::string(100000, 'o');
    }
    EXPECT_TRUE(server::SaveLogToFile(log, file.string()));
    std::ifstream in(file, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, log.GetText());

    // A blank name or a folder that is not there: nothing written, nothing raised.
    EXPECT_FALSE(server::SaveLogToFile(log, "  "));
    // A path through a folder that does not exist fails without creating that folder.
    EXPECT_FALSE(server::SaveLogToFile(log, (dir / "missing" / "remote.txt").string()));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}
