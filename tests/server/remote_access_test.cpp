// Remote access through the server window's own listener: a driver that switches it on, the window
// made in this process against an exchange area made here, clients on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/device_thread.h"
#include "framework/intercom.h"
#include "platform/loopback_test_support.h"
#include "platform/text.h"
#include "remote_test_support.h"
#include "server/server_globals.h"
#include "server/server_window.h"
#include "server_test_support.h"
#include "test_run.h"

namespace fs = std::filesystem;
using framework::Intercom;
using namespace remotetest;

namespace {

// The one device entry every configuration holds, placed inside the root element MakeWindow writes
// around it; the requests in these tests carry its routing prefix, as DOM or dom.
constexpr const char* kDevice = "<device><session DeviceName=\"Pump\" DeviceAddress=\"5\" "
                                "RoutingPrefix=\"DOM\" ReqwestInterval=\"1000000\" "
                                "Enabled=\"TRUE\"/></device>\r\n";

// SetUp installs the test driver, a fresh exchange area and a host window as the globals the
// server window works with. TearDown undoes them in reverse order, after releasing any held device
// and closing the clients.
class RemoteAccessWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        servertest::UseRunNamespace();
        // Saved so that TearDown can put back whatever driver the rest of the program had.
        savedDriver_ = framework::Driver;
        framework::Driver = &driver_;
        // These statics outlive a single test, so each test starts them from rest.
        TRemoteDevice::Hold = false;
        TRemoteDevice::Raise = false;
        TRemoteDevice::Requests = 0;

        framework::ServerSlotIndex = 0;
        area_ = framework::TIntercomInterface::Create(4, "Quillary.dat");
        ASSERT_TRUE(area_ && area_->IsOpen());
        Intercom = area_.get();
        // The host window's procedure answers every message with 0; its handle is recorded in the
        // area's info block.
        host_ = platform::CreateWindowHandle([](platform::HWND, platform::UINT, platform::WPARAM,
                                                platform::LPARAM) -> platform::LRESULT { return 0; });
        area_->OstrolinkaInfo.SetHostWindow(static_cast<int32_t>(host_));
    }
    void TearDown() override {
        // Cleared first, so a device thread still parked by a failed test can return before the
        // window is destroyed.
        TRemoteDevice::Hold = false;
        for (int fd : clients_)
            close(fd);
        // The window goes before the host handle and the area it was made against, and Intercom is
        // nulled before the area is freed.
        window_.reset();
        platform::DestroyWindowHandle(host_);
        Intercom = nullptr;
        area_.reset();
        framework::Driver = savedDriver_;
        // Globals that the configuration or a closing window may have changed go back to the
        // values a new test expects.
        framework::RAPEnabled = false;
        framework::RAPPort = 6042;
        framework::ServerClosing = false;
    }

    // The window over a configuration with remote access as given; port 0 lets the system choose.
    void MakeWindow(bool enabled, int port = 0) {
        // The root element carries the driver's short name.
        const std::string root = "<" + driver_.GetShortName() +
                                 " ThreadOnPort=\"False\" ErrorMngrDisabled=\"False\" " + "RAPEnabled=\"" +
                                 (enabled ? "True" : "False") + "\" RAPPort=\"" + std::to_string(port) +
                                 "\" >\r\n";
        // Written in binary so the CRLF line ends reach the file unchanged.
        std::ofstream(dir_ / "Quillary.cfg", std::ios::binary)
            << root << kDevice << "</" << driver_.GetShortName() << ">\r\n";
        std::ofstream(dir_ / "Quillary.ini", std::ios::binary) << "[server]\r\ndelay_on_start=0\r\n";
        // Set before the window is constructed.
        server::CfgPath = (dir_ / "Quillary.cfg").string();
        server::StartPending = true;
        framework::ServerClosing = false;
        window_ = std::make_unique<server::TServerWindow>();
        window_->Remote()->Session.LingerMs = 300;
    }
    // With port 0 configured, the port the system chose is read back from the first binding.
    int Port() const { return window_->RemoteAccessServer.BoundPort(0); }
    // Only successful connections are kept, to be closed in TearDown.
    int Connect() {
        const int fd = ConnectLoopback(Port());
        if (fd >= 0) clients_.push_back(fd);
        return fd;
    }
    bool Idle() const { return !window_->Remote()->Busy.load(); }
    // Waits for any previous session to end first, because a request arriving during one would get
    // the busy reply instead.
    TReply Exchange(const std::string& request) {
        EXPECT_TRUE(WaitUntil([&] { return Idle(); }));
        const int fd = Connect();
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(testsupport::SendPeer(fd, request));
        return ReadReply(fd);
    }
    std::string Errors() { return servertest::ServerErrors(*area_); }

    TRemoteDriver driver_;
    framework::TDriver* savedDriver_ = nullptr;
    const testrun::TTempDir temp_{"remote-access"};
    const fs::path& dir_ = temp_.Path;
    std::unique_ptr<framework::TIntercomInterface> area_;
    platform::HWND host_ = 0;
    std::unique_ptr<server::TServerWindow> window_;
    std::vector<int> clients_;
};

} // namespace

// One binding on all addresses, inactive until the first timer tick; the expected service name is
// passed through platform::Cp to match the bytes the server sends.
TEST_F(RemoteAccessWindowTest, TheListenerFollowsTheRunFlagOnEveryAddressAtTheConfiguredPort) {
    MakeWindow(true);
    EXPECT_TRUE(window_->RemoteAccessTabSheet.TabVisible());
    ASSERT_EQ(window_->RemoteAccessServer.Bindings.size(), 1u);
    EXPECT_EQ(window_->RemoteAccessServer.Bindings[0].IP, "0.0.0.0");
    EXPECT_EQ(window_->RemoteAccessServer.Bindings[0].Port, 0);
    EXPECT_FALSE(window_->RemoteAccessServer.Active()); // not before polling starts

    window_->OnGeneralTimer();
    ASSERT_TRUE(window_->RemoteAccessServer.Active());
    ASSERT_GT(Port(), 0);
    const TReply reply = Exchange(Request("", 0, 1, "<TQL><GET_SERVICE_NAME/></TQL>"));
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(reply.body,
              "<TQL>\r\n<GET_SERVICE_NAME name=\"" + platform::Cp("Тестовый сервис") + "\"/>\r\n</TQL>\r\n");

    // The run flag drops: the listener closes with the threads, and the window is asked to close.
    const int port = Port();
    // The last exchange's session must be over before the flag drops.
    ASSERT_TRUE(WaitUntil([&] { return Idle(); }));
    area_->ServerData.SetRunFlag(0);
    window_->OnGeneralTimer();
    EXPECT_FALSE(window_->RemoteAccessServer.Active());
    EXPECT_FALSE(server::ThreadsList->Running.load());
    // The remembered port refuses connections now that the listener is closed; a stray connection
    // is closed so that it does not leak.
    const int late = ConnectLoopback(port);
    EXPECT_LT(late, 0);
    if (late >= 0) close(late);
}

TEST_F(RemoteAccessWindowTest, RequestsThroughTheListenerAreServedOneSessionAtATime) {
    MakeWindow(true);
    window_->OnGeneralTimer();
    ASSERT_TRUE(window_->RemoteAccessServer.Active());

    // A device request in three segments parks the device's thread and is answered by the device.
    TRemoteDevice::Hold = true;
    const std::string request = Request("dom", kAddress, 7, "PING");
    const int first = Connect();
    // The first two pieces, 150 + 161 = 311 bytes, split the part before the payload, and the last
    // 4 bytes are PING, so the server must assemble one request from three reads.
    for (const auto& [from, length] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 150}, {150, 161}, {311, 4}})
        ASSERT_TRUE(testsupport::SendPeer(first, request.substr(from, length)));
    // Hold keeps the device inside its request, so the session stays busy for the checks below.
    ASSERT_TRUE(WaitUntil([] { return TRemoteDevice::Inside.load(); }));
    // The device's polling thread stays paused while the session uses the device.
    EXPECT_TRUE(server::ThreadsList->Thread(0)->Paused.load());

    // Meanwhile a second client is told that the server is busy, and the log stays the session's.
    const std::string log = window_->Remote()->Log.GetText();
    const int second = Connect();
    ASSERT_TRUE(testsupport::SendPeer(second, Request("DOM", kAddress, 7, "two")));
    const TReply busy = ReadReply(second);
    ASSERT_TRUE(busy.complete);
    // Unary plus promotes the field to an int, so a mismatch prints as a number.
    EXPECT_EQ(+busy.header.Status, -2);
    EXPECT_EQ(+busy.header.ReplyFlag, 1);
    EXPECT_EQ(busy.body, "Server busy!!!");
    EXPECT_EQ(window_->Remote()->Log.GetText(), log);

    // The timer shows the running session's log.
    window_->OnGeneralTimer();
    EXPECT_NE(window_->RemoteAccessMemo.Text().find("Domen name: dom"), std::string::npos);

    // Releasing the device lets the first request finish, after which the pause request is
    // withdrawn.
    TRemoteDevice::Hold = false;
    const TReply reply = ReadReply(first);
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(+reply.header.Status, 0);
    EXPECT_EQ(reply.body, "ECHO:PING");
    EXPECT_TRUE(WaitUntil([&] { return !server::ThreadsList->Thread(0)->PauseRequest.load(); }));
    // Only one request reached the device: the busy one did not.
    EXPECT_EQ(TRemoteDevice::Requests.load(), 1);

    // A bad header and a payload length beyond the longest request end the read at once.
    const std::string failed = platform::Cp("Ошибка при чтении данных TCP/IP. Код=-100");
    std::string bad = Request("DOM", kAddress, 7, "x");
    // Overwrites byte 4 of the header, so the request no longer passes as well formed.
    bad[4] = 'Q';
    TReply answer = Exchange(bad);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(+answer.header.Status, -1);
    EXPECT_NE(answer.body.find(failed), std::string::npos);
    std::string large = Request("DOM", kAddress, 7, "");
    // With the 311 bytes ahead of the payload, the whole request would be 311 + 64690 = 65001
    // bytes, one more than 65000.
    const int32_t length = 65000 - 311 + 1;
    // Written over the field at its offset in the header struct, in host byte order.
    std::memcpy(large.data() + offsetof(TRemoteRequestHeader, PayloadLength), &length, sizeof length);
    // The request is rejected from its header alone: the reply comes without waiting for payload
    // bytes that are never sent.
    const uint64_t start = platform::MonotonicMs();
    answer = Exchange(large);
    ASSERT_TRUE(answer.complete);
    EXPECT_LT(platform::MonotonicMs() - start, 4000u);
    EXPECT_NE(answer.body.find(failed), std::string::npos);
    // Neither bad request reached the device.
    EXPECT_EQ(TRemoteDevice::Requests.load(), 1);
}

// Another listener already holds the port, so activation fails; the error is logged with code -1
// and the threads keep polling.
TEST_F(RemoteAccessWindowTest, AListenerThatCannotOpenIsReportedAndPollingGoesOn) {
    testsupport::Listener taken;
    MakeWindow(true, taken.port);
    window_->OnGeneralTimer();
    EXPECT_FALSE(window_->RemoteAccessServer.Active());
    EXPECT_TRUE(server::ThreadsList->Running.load());
    EXPECT_NE(Errors().find("-1 Remote access activating exception: "), std::string::npos) << Errors();
}

// With remote access off the tab is hidden, and the timer starts polling without a listener.
TEST_F(RemoteAccessWindowTest, SwitchedOffInTheConfigurationNothingListens) {
    MakeWindow(false);
    EXPECT_FALSE(window_->RemoteAccessTabSheet.TabVisible());
    window_->OnGeneralTimer();
    EXPECT_TRUE(server::ThreadsList->Running.load());
    EXPECT_FALSE(window_->RemoteAccessServer.Active());
}

TEST_F(RemoteAccessWindowTest, ClosingTheWindowEndsARunningSessionAndReleasesItsDevice) {
    MakeWindow(true);
    window_->OnGeneralTimer();
    TRemoteDevice::Hold = true;
    const int fd = Connect();
    ASSERT_TRUE(testsupport::SendPeer(fd, Request("DOM", kAddress, 7, "x")));
    ASSERT_TRUE(WaitUntil([] { return TRemoteDevice::Inside.load(); }));
    // The device lets go once the window has begun to close, as a slow line would.
    std::thread release([] {
        // The device is released only after ServerClosing is set, so the test hangs unless the
        // window sets it before waiting for the session.
        WaitUntil([] { return framework::ServerClosing.load(); });
        TRemoteDevice::Hold = false;
    });
    window_->OnDestroyWindow();
    // Joined before the checks and before the std::thread object is destroyed, since destroying it
    // while still joinable would call std::terminate.
    release.join();
    EXPECT_FALSE(window_->RemoteAccessServer.Active());
    EXPECT_FALSE(server::TServerWindow::ThreadsLeftRunning());
    // Closing leaves neither the threads list nor the remote session object behind.
    EXPECT_EQ(server::ThreadsList, nullptr);
    EXPECT_EQ(window_->Remote(), nullptr);
}
