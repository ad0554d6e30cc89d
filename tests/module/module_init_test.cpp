// The module's initialisation in single-device mode, the server command line, and reports made
// once while their condition lasts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "framework/device_list.h"
#include "framework/driver.h"
#include "framework/driver_error.h"
#include "framework/intercom.h"
#include "framework/intercom_test_support.h"
#include "host/host_tag_database.h"
#include "module/driver_thread.h"
#include "module/drv_variable_list.h"
#include "module/module_init.h"
#include "platform/text.h"
#include "test_run.h"

namespace {

namespace fs = std::filesystem;

// A driver that hands every host command to its one device.
class TSingleDeviceDriver : public framework::TDriver {
public:
    // Returning true makes InitModule take the single-device path: the device list is cut to one
    // device and every host variable with a routing prefix is bound to device 1.
    bool IsSingleDeviceMode() override { return true; }
    // InitModule looks for its configuration as "Quillary.cfg" in the record's directory, as the
    // hundred-notes test shows.
    std::string GetModuleName() override { return "Quillary"; }
};

class ModuleInitTest : public intercom_test::IntercomTest {
protected:
    ModuleInitTest() : IntercomTest("modinit") {}
    void SetUp() override {
        IntercomTest::SetUp();
        ::setenv("OSTROLINKA_TAGDB", (dir_ / "host.tagdb").c_str(), 1);
        // Driver is process-wide, so the previous one is kept for TearDown to restore.
        saved_ = framework::Driver;
        framework::Driver = &driver_;
    }
    void TearDown() override {
        // Return codes are ignored here: a test that already shut the module down gets -5 from
        // both calls.
        module::StopModule();
        module::DoneModule();
        framework::Driver = saved_;
        ::unsetenv("OSTROLINKA_TAGDB");
        IntercomTest::TearDown();
    }
    // The value-initialised record leaves every byte after the copied path zero, and that zero
    // ends the directory text.
    module::TDrvInitRecord Record() const {
        module::TDrvInitRecord r{};
        const std::string d = dir_.string();
        std::memcpy(r.Directory, d.data(), d.size());
        return r;
    }
    // The log is kept in CP1251 and converted to UTF-8 so it compares with the test's literals. It
    // is empty once DoneModule has cleared ErrorObj.
    std::string Log() const {
        return framework::ErrorObj ? platform::Utf8FromCp1251(framework::ErrorObj->Log->GetText())
                                   : std::string();
    }

    const testrun::TTempDir temp_{"modinit"};
    // This refers into temp_, so it must be declared after temp_ to be bound to a constructed
    // object.
    const fs::path& dir_ = temp_.Path;
    TSingleDeviceDriver driver_;
    framework::TDriver* saved_ = nullptr;
};

host::THostTag Tag(int32_t id, const std::string& name, const std::string& routing) {
    host::THostTag t;
    t.Id = id;
    t.Name = name;
    t.Routing = routing;
    return t;
}

TEST_F(ModuleInitTest, SingleDeviceModeBindsEveryHostVariableWithAPrefixToOneDevice) {
    ASSERT_TRUE(host::WriteHostTagDatabase(
        (dir_ / "host.tagdb").string(),
        {Tag(5, "X5", "X: DEVICE=3; ADDRESS=9"), Tag(6, "Y6", " Y : anything"), Tag(7, "NONE", ""),
         Tag(8, "X8", "x: DEVICE=1; ADDRESS=1"), Tag(9, "COLON", ":leading")}));
    // Two devices in the list: the first ones are freed until one is left.
    driver_.DeviceList->AddDevice();
    driver_.DeviceList->AddDevice()->Device->DeviceName = "kept";
    // A missing configuration file is only noted in the log: the call still answers 0.
    ASSERT_EQ(module::InitModule(Record()), 0);
    // No configuration file: the list is emptied, then one device is made.
    EXPECT_NE(Log().find("Конфигурационный файл не найден."), std::string::npos) << Log();
    ASSERT_EQ(driver_.DeviceList->Count(), 1);
    // The prefixes are taken from the routings of tags 5, 6 and 8. " Y " is trimmed and "x" keeps
    // its case. The empty routing of tag 7 and ":leading" of tag 9 give no prefix, so they are not
    // bound.
    EXPECT_EQ(framework::PrefixList, "X::Y::x:");
    ASSERT_NE(module::VarList, nullptr);
    EXPECT_EQ(module::VarList->Count(), 3);
    const module::TDrvVariableRecord* bound = module::VarList->FindById(6);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->Domain.Get(), "OSTROLINKA");
    EXPECT_EQ(bound->Device, 1);
    // The address becomes the tag's id. For example, tag 5 with "ADDRESS=9" is routed below as
    // "DEVICE=1; ADDRESS=5".
    EXPECT_EQ(bound->TagAddress, 6);

    // The static tags carry the single device's routing.
    ASSERT_NE(framework::Intercom, nullptr);
    framework::TDMLVariablesList& tags = framework::Intercom->DMLVariablesList;
    ASSERT_EQ(tags.GetCount(), 3);
    std::vector<std::string> routings;
    for (int32_t i = 0; i < tags.GetCount(); ++i) {
        framework::TDMLVariableEntry entry;
        ASSERT_TRUE(tags.Read(i, entry));
        // FieldText turns the fixed-size routing field into a string.
        routings.push_back(platform::FieldText(entry.Info.Routing));
    }
    for (const char* expected : {"OSTROLINKA: DEVICE=1; ADDRESS=5", "OSTROLINKA: DEVICE=1; ADDRESS=6",
                                 "OSTROLINKA: DEVICE=1; ADDRESS=8"})
        EXPECT_NE(std::find(routings.begin(), routings.end(), expected), routings.end()) << expected;
    EXPECT_TRUE(module::IsDriverInitialized());
}

TEST_F(ModuleInitTest, ShutdownEndsTheThreadBeforeFreeingAndAnswersMinus5Afterwards) {
    ASSERT_TRUE(host::WriteHostTagDatabase((dir_ / "host.tagdb").string(), {Tag(5, "X5", "X: 1")}));
    ASSERT_EQ(module::InitModule(Record()), 0);
    // Polls for up to 5000 ms until the driver thread is running, so that the shutdown below has a
    // live thread to end.
    ASSERT_TRUE(platform::WaitDispatching([] { return module::RunningThreadCount.load() == 1; }, 5000));
    // A second initialisation while the module is running is refused with -4.
    EXPECT_EQ(module::InitModule(Record()), -4);
    EXPECT_EQ(module::DoneModule(), 0);
    // DoneModule returns only after the thread has ended, so the count is already 0.
    EXPECT_EQ(module::RunningThreadCount.load(), 0);
    EXPECT_EQ(module::VarList, nullptr);
    EXPECT_EQ(framework::Intercom, nullptr);
    EXPECT_EQ(framework::ErrorObj, nullptr);
    EXPECT_EQ(module::DoneModule(), -5);
    EXPECT_EQ(module::RunModule(), -5);
    EXPECT_EQ(module::StopModule(), -5);
    EXPECT_EQ(module::WriteModuleData(nullptr, 20), -5);
}

TEST_F(ModuleInitTest, ConfigurationOnlyObjectsAreFreedByTheNextInitialisationAndByShutdown) {
    ASSERT_TRUE(host::WriteHostTagDatabase((dir_ / "host.tagdb").string(), {Tag(5, "X5", "X: 1")}));
    module::TDrvInitRecord record = Record();
    record.ConfigOnly = 1;
    // A configuration-only initialisation reads the tags into VarList but makes no exchange area,
    // and the driver does not count as initialised.
    ASSERT_EQ(module::InitModule(record), 0);
    EXPECT_FALSE(module::IsDriverInitialized());
    ASSERT_NE(module::VarList, nullptr);
    EXPECT_EQ(framework::Intercom, nullptr);
    // DoneModule answers -5 because the module is not initialised, yet it still frees the
    // configuration-only objects.
    EXPECT_EQ(module::DoneModule(), -5);
    EXPECT_EQ(module::VarList, nullptr);
    EXPECT_EQ(framework::ErrorObj, nullptr);

    ASSERT_EQ(module::InitModule(record), 0);
    record.ConfigOnly = 0;
    // Neither configuration-only state counts as initialised, so both later calls answer 0 rather
    // than -4.
    ASSERT_EQ(module::InitModule(record), 0);
    EXPECT_TRUE(module::IsDriverInitialized());
    EXPECT_EQ(module::VarList->Count(), 1);
}

// A file that sets many words the reading does not take is logged in its first hundred notes and a
// line that counts the rest.
TEST_F(ModuleInitTest, NotesPastTheFirstHundredAreCountedInOneLine) {
    const std::string path = (dir_ / "Quillary.cfg").string();
    driver_.DeviceList->AddDevice();
    std::string text = driver_.DeviceList->ConfigText();
    // Each insertion goes right after the 8 characters of "<session", so counting down leaves X0
    // to X102 in order. X0 to X99 give the hundred notes, and X100 to X102 are counted as 3.
    for (int i = 102; i >= 0; --i)
        text.insert(text.find("<session") + 8, " X" + std::to_string(i) + "=\"1\"");
    std::ofstream(path, std::ios::binary) << text;
    module::TDrvInitRecord record = Record();
    record.ConfigOnly = 1;
    ASSERT_EQ(module::InitModule(record), 0);
    // Each note is prefixed with the file path and ends with its code, ": 0".
    const std::string log = Log(), file = "Конфигурационный файл " + path + ": ";
    EXPECT_NE(
        log.find(file + "устройство №1 «New device»: атрибут X99=\"1\" ничего не задает и пропущен.: 0"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("X100="), std::string::npos) << log;
    EXPECT_NE(log.find(file + "и еще замечаний: 3.: 0"), std::string::npos) << log;
}

TEST(OnceReport, ReportsOnceUntilTheConditionClears) {
    framework::TDriverErrorClass errors;
    // ErrorObj is swapped for a local object so that only this report lands in the log. It is
    // restored at the end.
    framework::TDriverErrorClass* saved = framework::ErrorObj;
    framework::ErrorObj = &errors;
    module::TOnceReport report(-1, "DLM::IntercomInterface not initialized!");
    for (int i = 0; i < 5; ++i)
        report.Raise();
    EXPECT_EQ(errors.Log->GetText(), "DLM::IntercomInterface not initialized!: -1");
    // Clear re-arms the report, so the next raise logs again. The following raise does not, which
    // leaves two lines joined by "\r\n".
    report.Clear();
    report.Raise();
    report.Raise();
    EXPECT_EQ(errors.Log->GetText(),
              "DLM::IntercomInterface not initialized!: -1\r\nDLM::IntercomInterface not initialized!: -1");
    framework::ErrorObj = saved;
}

} // namespace
