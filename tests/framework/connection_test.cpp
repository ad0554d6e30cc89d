#include "framework/connection.h"

#include "connection_test_support.h"
#include "platform/clock.h"
#include "platform/pty_test_support.h"
#include "platform/text.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

using namespace framework;
using platform::MonotonicMs;
using testsupport::LogLines;
using testsupport::TestPty;
using testsupport::Trace;

namespace {

// The device on the master side: waits for a request of `requestLength` bytes (none when 0), then
// sends each piece after its delay.
class Responder {
public:
    struct Piece {
        uint32_t delayMs;
        std::string bytes;
    };
    Responder(const TestPty& pty, std::size_t requestLength, std::vector<Piece> pieces)
        : thread_([&pty, requestLength, pieces = std::move(pieces), this] {
              if (requestLength > 0) request_ = pty.Receive(requestLength, 5000);
              for (const Piece& p : pieces) {
                  platform::Sleep(p.delayMs);
                  pty.Send(p.bytes);
              }
          }) {}
    ~Responder() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& Request() {
        Join();
        return request_;
    }

private:
    std::string request_;
    std::thread thread_;
};

class RS232Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok());
        ini = dir_.File("ports.ini");
        std::ofstream(ini, std::ios::binary) << "[ports]\nCOM5=" + pty.slave + "\n";
        SetSerialPortsFile(ini);
        props.SetProperty("RS232Port", "COM5", TPropertyType::Text);
        props.SetProperty("RS232BaudRate", "19200", TPropertyType::Integer);
    }
    void TearDown() override { SetSerialPortsFile(""); }
    // Opens a connection on the pseudo-terminal with the fixture's properties.
    std::unique_ptr<TRS232_Connection> Opened() {
        auto c = std::make_unique<TRS232_Connection>(&props);
        EXPECT_TRUE(c->Open(&log));
        return c;
    }

    TestPty pty;
    const testrun::TTempDir dir_{"connection-test"};
    std::string ini;
    TDevicePropertyList props;
    TTerminalDataClass log;
};

} // namespace

TEST(RS232Connection, FieldsComeFromThePropertiesWithTheirDefaults) {
    TDevicePropertyList empty;
    TRS232_Connection d(&empty);
    EXPECT_EQ(d.Port, "");
    EXPECT_EQ(d.BaudRate, 9600u);
    EXPECT_EQ(d.StopBits, 0);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, 256);
    EXPECT_EQ(d.TimeOut, 1000);
    EXPECT_EQ(d.IPAddress, "");
    EXPECT_EQ(d.PINGTimeOut, 500);
    EXPECT_FALSE(d.ICMPOnConnect);
    EXPECT_EQ(d.PortSettings.DCBlength, 28u);
    EXPECT_FALSE(d.IsOpen());
    EXPECT_FALSE(d.CloseAfterPoll());
    EXPECT_EQ(d.Kind(), TConnectionKind::RS232);

    TDevicePropertyList p;
    p.SetProperty("RS232Port", "COM3", TPropertyType::Text);
    p.SetProperty("RS232BaudRate", "256000", TPropertyType::Integer);
    p.SetProperty("RS232StopBits", "2", TPropertyType::Integer);
    p.SetProperty("RS232ByteSize", "7", TPropertyType::Integer);
    p.SetProperty("RS232Parity", "3", TPropertyType::Integer);
    p.SetProperty("TimeOut", "250", TPropertyType::Integer);
    p.SetProperty("DeviceIPAddress", "10.1.2.3", TPropertyType::Text);
    p.SetProperty("PINGTimeOut", "40", TPropertyType::Integer);
    p.SetProperty("ICMPOnConnect", "TRUE", TPropertyType::Boolean);
    TRS232_Connection c(&p);
    EXPECT_EQ(c.Port, "COM3");
    EXPECT_EQ(c.BaudRate, 256000u);
    EXPECT_EQ(c.StopBits, 2);
    EXPECT_EQ(c.ByteSize, 7);
    EXPECT_EQ(c.Parity, 3);
    EXPECT_EQ(c.TimeOut, 250);
    EXPECT_EQ(c.IPAddress, "10.1.2.3");
    EXPECT_EQ(c.PINGTimeOut, 40);
    EXPECT_TRUE(c.ICMPOnConnect);

    TTerminalDataClass log;
    c.LogConnecting(&log);
    EXPECT_EQ(LogLines(log), Trace({"Connecting via COM3 on speed 256000 bod/sec"}));
    c.LogConnecting(nullptr);
}

TEST(RS232Connection, SettingsChangedComparesTheSixLinkSettings) {
    TDevicePropertyList p;
    p.SetProperty("RS232Port", "COM2", TPropertyType::Text);
    p.SetProperty("RS232BaudRate", "115200", TPropertyType::Integer);
    p.SetProperty("ICMPOnConnect", "FALSE", TPropertyType::Boolean);
    TRS232_Connection c(&p);
    EXPECT_FALSE(c.SettingsChanged(&p));
    // Settings that do not belong to the link never reopen it.
    p.SetProperty("ICMPOnConnect", "TRUE", TPropertyType::Boolean);
    p.SetProperty("DeviceIPAddress", "10.0.0.1", TPropertyType::Text);
    EXPECT_FALSE(c.SettingsChanged(&p));
    for (uint32_t rate : {256000u, 128000u, 14400u}) {
        p.SetProperty("RS232BaudRate", platform::IntToStr(rate), TPropertyType::Integer);
        TRS232_Connection r(&p);
        EXPECT_FALSE(r.SettingsChanged(&p)) << rate;
    }
    p.SetProperty("RS232BaudRate", "115200", TPropertyType::Integer);

    const std::pair<const char*, const char*> changes[] = {
        {"RS232Port", "com2"}, // letter case counts
        {"RS232Port", "COM3"},  {"TimeOut", "999"},   {"RS232BaudRate", "9600"},  {"RS232StopBits", "2"},
        {"RS232ByteSize", "7"}, {"RS232Parity", "0"}, {"RS232StopBits", "65536"}, // not the 0 its low bits
                                                                                  // give
    };
    for (const auto& [name, value] : changes) {
        TDevicePropertyList q;
        q.Assign(p);
        q.SetProperty(name, value, TPropertyType::Text);
        EXPECT_TRUE(c.SettingsChanged(&q)) << name << "=" << value;
    }
    EXPECT_TRUE(c.SettingsChanged(nullptr));
}

TEST_F(RS232Test, OpenLogsAndSetsTheLine) {
    props.SetProperty("RS232StopBits", "2", TPropertyType::Integer);
    auto c = Opened();
    EXPECT_TRUE(c->IsOpen());
    // The trace keeps the port name as configured, not the device path.
    EXPECT_EQ(LogLines(log), Trace({"Try to open port COM5....", "COM5 OK!"}));
    const termios2 t = pty.Settings();
    EXPECT_EQ(t.c_ospeed, 19200u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    // Parity 256 sends its low byte, 0: no odd, mark or space bit on the line.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), 0u);
    EXPECT_EQ(c->PortSettings.Parity, 0);
    EXPECT_EQ(c->PortTimeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(c->PortTimeouts.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(c->PortTimeouts.ReadTotalTimeoutConstant, 25u);
    EXPECT_EQ(c->PortTimeouts.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(c->PortTimeouts.WriteTotalTimeoutConstant, 50u);

    // Opening again closes first and opens anew.
    log.Clear();
    EXPECT_TRUE(c->Open(&log));
    EXPECT_EQ(LogLines(log), Trace({"Try to open port COM5....", "COM5 OK!"}));
    EXPECT_TRUE(c->Close(&log));
    EXPECT_FALSE(c->IsOpen());
    EXPECT_TRUE(c->Close(&log));
    EXPECT_EQ(LogLines(log).size(), 2u); // Close writes no line
}

TEST_F(RS232Test, OpenFailuresLeaveThePortClosed) {
    // A second connection on a port in use.
    auto first = Opened();
    log.Clear();
    TRS232_Connection second(&props);
    EXPECT_FALSE(second.Open(&log));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(LogLines(log), Trace({"Try to open port COM5....", "ERROR: Port COM5 can not be open!"}));
    first.reset();

    // Settings the line cannot take: the port is closed again after its OK line.
    props.SetProperty("RS232StopBits", "1", TPropertyType::Integer); // 1.5 stop bits with 8-bit bytes
    log.Clear();
    TRS232_Connection bad(&props);
    EXPECT_FALSE(bad.Open(&log));
    EXPECT_FALSE(bad.IsOpen());
    EXPECT_EQ(LogLines(log),
              Trace({"Try to open port COM5....", "COM5 OK!", "ERROR: SetCommState failure!"}));
    props.SetProperty("RS232StopBits", "0", TPropertyType::Integer);
    EXPECT_TRUE(TRS232_Connection(&props).Open(nullptr)); // nothing was left holding the port

    TDevicePropertyList missing;
    missing.SetProperty("RS232Port", "/dev/quillary-no-such-port", TPropertyType::Text);
    log.Clear();
    TRS232_Connection none(&missing);
    EXPECT_FALSE(none.Open(&log));
    EXPECT_EQ(LogLines(log), Trace({"Try to open port /dev/quillary-no-such-port....",
                                    "ERROR: Port /dev/quillary-no-such-port can not be open!"}));

    // No port: no line at all.
    TDevicePropertyList empty;
    log.Clear();
    TRS232_Connection blank(&empty);
    EXPECT_FALSE(blank.Open(&log));
    EXPECT_TRUE(LogLines(log).empty());
    // A failed ICMP check stops before the port is touched.
    props.SetProperty("ICMPOnConnect", "1", TPropertyType::Boolean);
    TRS232_Connection icmp(&props);
    EXPECT_FALSE(icmp.Open(&log));
    EXPECT_EQ(LogLines(log), Trace({"IP адрес не определен или не верен."_cp}));
}

TEST_F(RS232Test, AnswerEndsAtTheFirstPauseAfterItsFirstByte) {
    auto c = Opened();
    const std::string request("\x01\x03\x00\x00\x00\x01\x84\x0A", 8);
    const std::string answer("\x01\x03\x02\x00\x2A\x39\x9B", 7);
    {
        // Pieces 5 ms apart are one answer; 300 ms later is too late for it.
        Responder device(pty, request.size(),
                         {{80, answer.substr(0, 3)}, {5, answer.substr(3)}, {300, std::string("\x55", 1)}});
        EXPECT_EQ(c->Write(request, &log), static_cast<int32_t>(request.size()));
        std::string data;
        const uint64_t start = MonotonicMs();
        EXPECT_EQ(c->Read(1000, data, &log), static_cast<int32_t>(answer.size()));
        const uint64_t took = MonotonicMs() - start;
        EXPECT_EQ(data, answer);
        EXPECT_GE(took, 80u + 35u);
        EXPECT_LT(took, 300u);
        EXPECT_EQ(device.Request(), request);
        // The late byte is the next answer.
        EXPECT_EQ(c->Read(1000, data, &log), 1);
        EXPECT_EQ(data, "\x55");
    }
    EXPECT_TRUE(LogLines(log).size() == 2); // reads and writes log nothing
}

TEST_F(RS232Test, FirstByteIsAwaitedForTheTimeOutOnly) {
    auto c = Opened();
    std::string data = "old";
    uint64_t start = MonotonicMs();
    EXPECT_EQ(c->Read(200, data, &log), 0);
    uint64_t took = MonotonicMs() - start;
    EXPECT_EQ(data, "");
    EXPECT_GE(took, 200u);
    EXPECT_LT(took, 200u + 35u + 300u);

    // An answer later than the time-out is not waited for.
    Responder late(pty, 1, {{400, "z"}});
    EXPECT_EQ(c->Write("?", &log), 1);
    start = MonotonicMs();
    EXPECT_EQ(c->Read(100, data, &log), 0);
    took = MonotonicMs() - start;
    EXPECT_GE(took, 100u);
    EXPECT_LT(took, 380u);
}

TEST_F(RS232Test, WritePurgesWhatWasLeftOnTheLine) {
    auto c = Opened();
    ASSERT_TRUE(pty.Send("stale answer"));
    ASSERT_TRUE(pty.WaitPending(12, 2000));
    Responder device(pty, 2, {{0, "ok"}});
    EXPECT_EQ(c->Write("go", &log), 2);
    std::string data;
    EXPECT_EQ(c->Read(1000, data, &log), 2);
    EXPECT_EQ(data, "ok");
    EXPECT_EQ(c->Write("", &log), 0);
}

TEST_F(RS232Test, ClosedOrHungUpPortGivesZero) {
    TRS232_Connection closed(&props);
    std::string data = "x";
    EXPECT_EQ(closed.Read(50, data, &log), 0);
    EXPECT_EQ(data, "");
    EXPECT_EQ(closed.Write("abc", &log), 0);

    auto c = Opened();
    pty.CloseWatch();
    pty.CloseMaster();
    const uint64_t start = MonotonicMs();
    EXPECT_EQ(c->Read(5000, data, &log), 0);
    EXPECT_LT(MonotonicMs() - start, 2000u);
    EXPECT_EQ(c->Write("abc", &log), 0);
}

TEST_F(RS232Test, AnswerThatNeverPausesIsCut) {
    auto c = Opened();
    const std::string flood(TRS232_Connection::kMaxAnswerLength + 5000, '\x7E');
    Responder device(pty, 0, {{0, flood}});
    std::string data;
    EXPECT_EQ(c->Read(1000, data, &log), static_cast<int32_t>(TRS232_Connection::kMaxAnswerLength));
    EXPECT_EQ(data.size(), TRS232_Connection::kMaxAnswerLength);
    // What is left is a further answer. It is read before the responder is joined: the line's
    // buffer may not hold the whole rest, so the responder can still be writing it.
    std::size_t rest = 0;
    const uint64_t deadline = MonotonicMs() + 10000;
    while (rest < 5000 && MonotonicMs() < deadline)
        rest += static_cast<std::size_t>(c->Read(1000, data, &log));
    device.Join();
    EXPECT_EQ(rest, 5000u);
}

TEST_F(RS232Test, AnswerThatNeverPausesEndsAfterTenSeconds) {
    auto c = Opened();
    // A byte every 3 ms never leaves the 35 ms pause that ends an answer. The reading thread sends
    // them itself, from a timer's signal: a writer thread may be held past 35 ms on a loaded machine,
    // while the signal interrupts the reader's wait for a byte, sends one, and the wait begins anew.
    static int master = -1;
    master = pty.master;
    struct sigaction old {};
    struct sigaction send {};
    send.sa_handler = [](int) {
        const int saved = errno;
        (void)!::write(master, "\x33", 1);
        errno = saved;
    };
    ASSERT_EQ(::sigaction(SIGRTMIN, &send, &old), 0);
    sigevent toReader{};
    toReader.sigev_notify = SIGEV_THREAD_ID;
    toReader.sigev_signo = SIGRTMIN;
    toReader._sigev_un._tid = ::gettid(); // this glibc does not name it sigev_notify_thread_id
    timer_t timer{};
    ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &toReader, &timer), 0);
    const itimerspec every3ms{{0, 3000000}, {0, 3000000}};
    ASSERT_EQ(::timer_settime(timer, 0, &every3ms, nullptr), 0);
    std::string data;
    const uint64_t start = MonotonicMs();
    const int32_t n = c->Read(1000, data, &log);
    const uint64_t took = MonotonicMs() - start;
    ::timer_delete(timer);
    ::sigaction(SIGRTMIN, &old, nullptr);
    EXPECT_GT(n, 0);
    EXPECT_LT(static_cast<std::size_t>(n), TRS232_Connection::kMaxAnswerLength);
    EXPECT_GE(took, TRS232_Connection::kMaxAnswerMs);
    EXPECT_LT(took, TRS232_Connection::kMaxAnswerMs + 2000u);
}
