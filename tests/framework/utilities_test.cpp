/*
 * Tests the framework's Ping and its settings-file readers. Ping is tried on the loopback address
 * when an ICMP socket may be opened here, and again inside a child run by netns::Run with echo
 * requests ignored, to see the time-out. The settings tests write one CRLF file in SetUp and read
 * integers and booleans from it by section and key, and from a file that does not exist.
 */
#include "framework/utilities.h"
#include "platform/clock.h"
#include "platform/text.h"

#include "platform/netns_child.h"
#include "test_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

using framework::IniReadBool;
using framework::IniReadInteger;
using framework::Ping;

// A reply within the 500 ms time-out gives a round trip from 0 up to, but not including, 500.
TEST(Ping, LoopbackAnswersWithASmallTime) {
    if (!netns::IcmpSocketAllowed())
        GTEST_SKIP() << "neither a raw nor a datagram ICMP socket may be opened here";
    const int32_t rtt = Ping("127.0.0.1", 500);
    EXPECT_GE(rtt, 0);
    EXPECT_LT(rtt, 500);
}

// A host name, three or five parts, an empty text, a leading zero, a short form and a trailing
// space are each refused with -1.
TEST(Ping, NamesAndMalformedAddressesGiveMinusOne) {
    for (const char* address : {"localhost", "127.0.0", "1.2.3.4.5", "", "127.0.0.01", "127.1", "127.0.0.1 "})
        EXPECT_EQ(Ping(address, 500), -1) << address;
}

TEST(Ping, NoAnswerIsMinusOneAfterTheTimeout) {
    struct R {
        int32_t rtt;
        int64_t elapsedMs;
    };
    netns::Setup setup;
    setup.ignoreEcho = true;
    // Echo requests go unanswered here, so Ping waits out its 500 ms; the lower bound leaves 50 ms
    // of slack.
    const auto out = netns::Run<R>(setup, [] {
        const uint64_t start = platform::MonotonicMs();
        const int32_t rtt = Ping("127.0.0.1", 500);
        return R{rtt, static_cast<int64_t>(platform::MonotonicMs() - start)};
    });
    NETNS_REQUIRE(out);
    EXPECT_EQ(out.result.rtt, -1);
    EXPECT_GE(out.result.elapsedMs, 450);
    EXPECT_LE(out.result.elapsedMs, 2000);
}

namespace {

class IniReaders : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("Quillary.ini");
        std::ofstream(path_, std::ios::binary)
            << "[debugger]\r\nimitator=2\r\nrate=$10\r\nstate_change=abc\r\n"
               "[DLM]\r\nThread_Delay_Time = 250 \r\n"
               "[Сервер]\r\nЗадержка=0\r\n"_cp;
    }
    const testrun::TTempDir dir_{"utilities-test"};
    std::string path_;
};

} // namespace

// "$10" reads as 16, spaces around the value are ignored, and section and key match in any case,
// the Cyrillic ones too; a non-number, a missing key or a missing file gives the default.
TEST_F(IniReaders, IntegersByTheIntegerTextRules) {
    EXPECT_EQ(IniReadInteger(path_, "debugger", "rate", -1), 16);
    EXPECT_EQ(IniReadInteger(path_, "dlm", "thread_delay_time", 100), 250);
    EXPECT_EQ(IniReadInteger(path_, "debugger", "state_change", 7), 7);
    EXPECT_EQ(IniReadInteger(path_, "debugger", "missing", 7), 7);
    EXPECT_EQ(IniReadInteger(path_, "server", "delay_on_start", 3000), 3000);
    EXPECT_EQ(IniReadInteger(path_, "сЕРВЕР"_cp, "задержка"_cp, 3000), 0);
    EXPECT_EQ(IniReadInteger(dir_.File("absent.ini"), "DLM", "Thread_Delay_Time", 100), 100);
}

// Read as an integer, nonzero (2 here) is true and zero false; text that is no number, or a
// missing file, gives the default, as the paired defaults show.
TEST_F(IniReaders, BooleansAreIntegersWithTheDefaultOtherwise) {
    EXPECT_TRUE(IniReadBool(path_, "debugger", "imitator", false));
    EXPECT_FALSE(IniReadBool(path_, "Сервер"_cp, "Задержка"_cp, true));
    EXPECT_TRUE(IniReadBool(path_, "debugger", "state_change", true));
    EXPECT_FALSE(IniReadBool(path_, "debugger", "state_change", false));
    EXPECT_TRUE(IniReadBool(dir_.File("absent.ini"), "debugger", "imitator", true));
    EXPECT_FALSE(IniReadBool(dir_.File("absent.ini"), "debugger", "imitator", false));
}
