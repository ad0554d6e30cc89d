// The Modbus driver: names, identity record, factories, the connection each kind of link gets, the
// description file of Init and its lifetime, and the driver object of the unit.
#include "modbus/modbus_driver.h"

#include "framework/connection.h"
#include "framework/device_test_support.h"
#include "framework/tcp_connection.h"
#include "modbus/modbus_device.h"
#include "modbus_test_support.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace modbus {
namespace {

using device_test::TTempDir;
using device_test::WriteBytes;

// B comes before A in the text, so the loaded order shows the model's own sort. The lines end in
// CR LF.
constexpr const char* kTwoTypes =
    "<EDDV2_Ostrolinka>\r\n<device name=\"B\"/>\r\n<device name=\"A\"/>\r\n</EDDV2_Ostrolinka>";

// Restores the process's description model and serial port names after a test that runs Init.
class ModbusDriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        driver.Done();
        framework::SetSerialPortsFile("");
    }
    // Init finds its other files by the stem of this path, Quillary.edd and Quillary.ini beside
    // it.
    std::string Cfg() const { return dir.File("Quillary.cfg"); }

    // Declared first, so the folder is destroyed last, after the driver and the captured errors.
    TTempDir dir;
    testing::TCapturedErrors errors;
    TModbusrtu_Driver driver;
};

TEST(ModbusDriverNames, NamesAndTextsByteForByte) {
    TModbusrtu_Driver driver;
    EXPECT_EQ(driver.GetModuleName(), "Quillary");
    EXPECT_EQ(driver.GetConfigFileName(), "Quillary.cfg");
    EXPECT_EQ(driver.GetServerFileName(), "Quillary.srv");
    EXPECT_EQ(driver.GetIntercomName(), "Quillary.dat");
    EXPECT_EQ(driver.GetShortName(), "KESTRAN");
    EXPECT_EQ(driver.GetSetupCaption(), "Свойства драйвера MODBUS RTU..."_cp);
    EXPECT_EQ(driver.GetCaption(), "Драйвер протоколоа MODBUS RTU"_cp);
    EXPECT_EQ(
        driver.GetAboutText(),
        "\r\nДрайвер обмена данными с периферийными устройствами по протоколу  MODBUS RTU (Master).\r\n\r\n"
        "Версия 4.0\r\n\r\n"_cp);
    // What stays as in the base.
    EXPECT_FALSE(driver.SupportsRemoteAccess());
    EXPECT_FALSE(driver.IsSingleDeviceMode());
    EXPECT_FALSE(driver.HasAdditionalSettings());
}

TEST(ModbusDriverIdentity, RecordByteForByte) {
    TModbusrtu_Driver driver;
    // PrefixList is process-wide, so its value is restored right after the call.
    const std::string savedPrefixes = framework::PrefixList;
    framework::PrefixList = "MODBUS-RTU;PLC";
    framework::TDeviceInfoRecord info;
    std::memset(&info, 0xAA, sizeof info); // whatever the host's buffer held
    driver.GetDeviceInfo(info);
    framework::PrefixList = savedPrefixes;

    // The expected record is all zero bytes except the fields below, so any byte that
    // GetDeviceInfo leaves untouched shows up as 0xAA. The layout is a 16-byte identifier at 0,
    // the title from 16, four -1 values at 117 to 129, 100 at 133 and 137, and the 14-character
    // prefix list at 141.
    std::string expected(sizeof info, '\0');
    const uint8_t guid[16] = {0x97, 0x63, 0x12, 0x54, 0x74, 0x00, 0x49, 0x47,
                              0x88, 0x1F, 0x32, 0x0C, 0x44, 0xFE, 0xE4, 0xBB};
    expected.replace(0, 16, reinterpret_cast<const char*>(guid), 16);
    const std::string title = "Драйвер протокола MODBUS RTU. Версия 4.0"_cp;
    expected.replace(16, title.size(), title);
    // Writes a 32-bit value little-endian, so -1 gives FF FF FF FF and 100 gives 64 00 00 00.
    auto put = [&expected](std::size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            expected[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    };
    for (std::size_t at : {117u, 121u, 125u, 129u})
        put(at, -1);
    put(133, 100);
    put(137, 100);
    expected.replace(141, 14, "MODBUS-RTU;PLC");

    const std::string actual(reinterpret_cast<const char*>(&info), sizeof info);
    // Comparing hex strings shows the differing bytes in readable form on failure.
    EXPECT_EQ(testing::Hex(actual), testing::Hex(expected));
}

TEST(ModbusDriverFactories, DevicesAndListsAreModbusOnes) {
    TModbusrtu_Driver driver;
    // The list made by the driver's constructor and a new one from the factory are both Modbus
    // lists.
    EXPECT_NE(dynamic_cast<TMyDeviceList*>(driver.DeviceList.get()), nullptr);
    EXPECT_NE(dynamic_cast<TMyDeviceList*>(driver.CreateDeviceList().get()), nullptr);
    const std::unique_ptr<framework::TDevice> device = driver.CreateDevice();
    ASSERT_NE(dynamic_cast<TModbus_Device*>(device.get()), nullptr);
    // Constructor only: the callers apply the properties.
    EXPECT_EQ(device->RoutingPrefix, "");
    // The default prefix is already in the properties while the field is still empty.
    EXPECT_EQ(device->Properties->GetString("RoutingPrefix", ""), "MODBUS-RTU");
}

TEST(ModbusDeviceList, OnlyTcpIpExactlyGivesTheTcpLink) {
    TMyDeviceList list;
    TModbus_Property props;
    props.InitProperties();
    props.SetProperty("DeviceIPAddress", "127.0.0.2", framework::TPropertyType::Text);
    props.SetProperty("IPPort", "4100", framework::TPropertyType::Integer);

    // A deleted type gives RS232 below, so this TCP link comes from the connection type that
    // InitProperties sets.
    std::unique_ptr<framework::TOstrolinkaConnection> link = list.CreateConnection(&props);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Kind(), framework::TConnectionKind::TCPBadLine);
    auto* tcp = dynamic_cast<framework::TTCPBadLineConnection*>(link.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->IPAddress, "127.0.0.2");
    EXPECT_EQ(tcp->IPPort, 4100);
    // The link is created closed.
    EXPECT_FALSE(link->IsOpen());

    // Only the exact text TCP/IP selects TCP. Lower case, a leading space, an empty value or other
    // text all give RS232.
    for (const char* kind : {"RS232", "", "tcp/ip", " TCP/IP", "anything"}) {
        props.SetProperty("TypeOfConnection", kind, framework::TPropertyType::PickList);
        link = list.CreateConnection(&props);
        ASSERT_NE(link, nullptr) << kind;
        EXPECT_EQ(link->Kind(), framework::TConnectionKind::RS232) << kind;
    }
    props.DeleteProperty("TypeOfConnection");
    EXPECT_EQ(list.CreateConnection(&props)->Kind(), framework::TConnectionKind::RS232);
    // A null property set also gets RS232.
    EXPECT_EQ(list.CreateConnection(nullptr)->Kind(), framework::TConnectionKind::RS232);

    // An open TCP link does not serve a serial device with otherwise equal settings.
    framework::TTCPBadLineConnection open(&props);
    EXPECT_FALSE(list.ConnectionFits(open, &props));
    // With the type set back to TCP/IP the same properties fit, so the type alone decided the
    // first answer.
    props.SetProperty("TypeOfConnection", "TCP/IP", framework::TPropertyType::PickList);
    EXPECT_TRUE(list.ConnectionFits(open, &props));
}

TEST_F(ModbusDriverTest, WithoutADescriptionFileInitKeepsTheBaseResultAndAnEmptyModel) {
    WriteBytes(dir.File("Other.edd"), kTwoTypes); // another stem is not looked at
    // Init still succeeds and leaves a model, empty rather than absent.
    EXPECT_TRUE(driver.Init(false, Cfg()));
    ASSERT_NE(DeviceDescriptions, nullptr);
    EXPECT_EQ(DeviceDescriptions->Count(), 0);
    EXPECT_TRUE(errors.Messages.empty());
}

TEST_F(ModbusDriverTest, InitLoadsTheDescriptionFileBesideTheConfiguration) {
    WriteBytes(dir.File("Quillary.edd"), kTwoTypes);
    EXPECT_TRUE(driver.Init(true, Cfg()));
    ASSERT_NE(DeviceDescriptions, nullptr);
    ASSERT_EQ(DeviceDescriptions->Count(), 2);
    // The model sorts A before B, the reverse of the order in the file.
    EXPECT_EQ(DeviceDescriptions->Devices(0)->name, "A");
    EXPECT_NE(DeviceDescriptions->FindDevice("B"), nullptr);
    // Serial port names map through the settings file of the same stem.
    EXPECT_EQ(framework::SerialPortsFile(), dir.File("Quillary.ini"));
}

TEST_F(ModbusDriverTest, AFailedLoadReturnsFalseAndKeepsTheTypesReadBefore) {
    WriteBytes(dir.File("Quillary.edd"),
               "<EDDV2_Ostrolinka>\r\n<device name=\"A\"/>\r\nstray text\r\n<device name=\"B\"/>\r\n"
               "</EDDV2_Ostrolinka>");
    // Stray text fails Init, yet the device read before it stays in the model.
    EXPECT_FALSE(driver.Init(false, Cfg()));
    EXPECT_FALSE(errors.Messages.empty());
    ASSERT_NE(DeviceDescriptions, nullptr);
    EXPECT_NE(DeviceDescriptions->FindDevice("A"), nullptr);
}

TEST_F(ModbusDriverTest, DebugSettingsAreStillRead) {
    // rate=0 under [debugger] sets ImitatorRate to 0. The second Init, with an empty file, resets
    // it to -1 instead of keeping 0.
    WriteBytes(dir.File("Quillary.ini"), "[debugger]\r\nrate=0\r\n");
    EXPECT_TRUE(driver.Init(false, Cfg()));
    EXPECT_EQ(framework::ImitatorRate, 0);
    WriteBytes(dir.File("Quillary.ini"), "");
    EXPECT_TRUE(driver.Init(false, Cfg()));
    EXPECT_EQ(framework::ImitatorRate, -1);
}

// Under the leak checker of the sanitizer build a replaced model that is not freed fails this test
// program at exit.
TEST_F(ModbusDriverTest, ASecondInitReplacesTheModel) {
    WriteBytes(dir.File("Quillary.edd"), kTwoTypes);
    ASSERT_TRUE(driver.Init(false, Cfg()));
    ASSERT_EQ(DeviceDescriptions->Count(), 2);
    // The second file holds one device, so a count of 1 and the name C show the old model was
    // replaced, not merged.
    WriteBytes(dir.File("Quillary.edd"), "<EDDV2_Ostrolinka><device name=\"C\"/></EDDV2_Ostrolinka>");
    ASSERT_TRUE(driver.Init(false, Cfg()));
    ASSERT_EQ(DeviceDescriptions->Count(), 1);
    EXPECT_EQ(DeviceDescriptions->Devices(0)->name, "C");
}

TEST_F(ModbusDriverTest, DoneFreesTheModel) {
    ASSERT_TRUE(driver.Init(false, Cfg()));
    ASSERT_NE(DeviceDescriptions, nullptr);
    // Done clears the process-wide pointer, and a second Done still returns true.
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(DeviceDescriptions, nullptr);
    EXPECT_TRUE(driver.Done()); // nothing left to free
}

TEST_F(ModbusDriverTest, ConfigurationRoundTripMakesModbusDevices) {
    // SaveConfig and LoadConfig run with the process-wide driver pointed at this test's driver.
    // The pointer is restored right after loading, ahead of the checks on what was read.
    framework::TDriver* previous = framework::Driver;
    framework::Driver = &driver;
    framework::TDeviceRecord* record = driver.DeviceList->AddDevice();
    record->Device->Properties->SetProperty("TypeOfConnection", "RS232", framework::TPropertyType::PickList);
    record->Device->Properties->SetProperty("RequestType", "A", framework::TPropertyType::PickList);
    ASSERT_TRUE(driver.SaveConfig(Cfg()));
    // The saved file carries the driver's short name as a tag.
    EXPECT_NE(device_test::ReadBytes(Cfg()).find("<KESTRAN"), std::string::npos);

    TModbusrtu_Driver other;
    const bool loaded = other.LoadConfig(Cfg()).Read;
    framework::Driver = previous;
    ASSERT_TRUE(loaded);
    ASSERT_EQ(other.DeviceList->Count(), 1);
    // Loading through another driver gives a Modbus device with RequestType filled from the saved
    // property. Unlike a fresh device, it also has RoutingPrefix set.
    auto* device = dynamic_cast<TModbus_Device*>(other.DeviceList->Device(0));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->RequestType, "A");
    EXPECT_EQ(device->Properties->GetString("TypeOfConnection", ""), "RS232");
    EXPECT_EQ(device->RoutingPrefix, "MODBUS-RTU");
}

TEST(ModbusDriverUnit, TheDriverExistsFromLoad) {
    // The process-wide driver exists before any test runs, without a call to Init.
    ASSERT_NE(framework::Driver, nullptr);
    EXPECT_NE(dynamic_cast<TModbusrtu_Driver*>(framework::Driver), nullptr);
    EXPECT_NE(dynamic_cast<TMyDeviceList*>(framework::Driver->DeviceList.get()), nullptr);
    EXPECT_EQ(framework::Driver->GetShortName(), "KESTRAN");
}

// The unit's finalisation at exit, in a child process: after the module's done export freed the
// driver, and with the driver and its model still there.
TEST(ModbusDriverUnitDeathTest, FinalisationAfterTheDoneExportAndWithoutIt) {
    // The threadsafe style runs each child as a fresh run of the test program, so each child
    // starts from the unit's own driver.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            delete framework::Driver;
            framework::Driver = nullptr;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The second child leaves the driver and a loaded model in place. Exit code 3 marks a failed
    // Init and 4 a wrong model, and std::_Exit skips finalisation on those paths.
    EXPECT_EXIT(
        {
            TTempDir scratch("modbus-finalisation");
            WriteBytes(scratch.File("Quillary.edd"), kTwoTypes);
            if (!framework::Driver->Init(false, scratch.File("Quillary.cfg"))) std::_Exit(3);
            std::exit(DeviceDescriptions != nullptr && DeviceDescriptions->Count() == 2 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    // The child's folder went with it, though it left by std::exit.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_NE(entry.path().filename().string().rfind("modbus-finalisation-", 0), 0u)
            << entry.path() << " left";
}

} // namespace
} // namespace modbus
