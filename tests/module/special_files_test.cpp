// Files that are not what they seem, through every reader of the system and the module's log: a
// link to a device, a FIFO, a directory, a file past the size bound. Each load fails as a bad file
// of its kind does, its log says why, and nothing waits on a FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <utility>

#include "framework/connection.h"
#include "framework/driver.h"
#include "framework/intercom_test_support.h"
#include "host/host_tag_database.h"
#include "modbus/edd_file.h"
#include "module/module_init.h"
#include "module/module_log.h"
#include "platform/files.h"
#include "platform/text.h"
#include "styledbuttons/pixels/picture.h"
#include "test_run.h"
#include "ui/icon.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// False when the call had not returned in time; then each FIFO is opened from the other side to
// end the wait: a writer closed at once (a waiting reader sees the end), readers kept until the
// call returns (a waiting writer can write).
bool ReturnsInTime(const std::function<void()>& call, const std::vector<std::string>& fifos) {
    std::future<void> done = std::async(std::launch::async, call);
    const bool inTime = done.wait_for(10s) == std::future_status::ready;
    std::vector<int> readers;
    while (done.wait_for(100ms) != std::future_status::ready)
        for (const std::string& fifo : fifos) {
            if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
            if (const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                readers.push_back(fd);
        }
    done.get();
    for (const int fd : readers)
        ::close(fd);
    return inTime;
}

void Sparse(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// The file holds `lines` (utf-8); a failure shows no more of it than their length.
void FileHolds(const std::string& path, const std::string& lines) {
    const std::string expected = platform::Cp1251FromUtf8(lines);
    std::string text;
    ASSERT_TRUE(platform::ReadRegularFile(path, text));
    EXPECT_EQ(platform::Utf8FromCp1251(text.substr(text.size() - std::min(text.size(), expected.size()))),
              lines);
    EXPECT_EQ(text.size(), expected.size());
}

class SpecialFilesTest : public intercom_test::IntercomTest {
protected:
    SpecialFilesTest() : IntercomTest("special") {}
    void SetUp() override {
        IntercomTest::SetUp();
        savedDescriptions_ = std::exchange(modbus::DeviceDescriptions, nullptr);
    }
    void TearDown() override {
        module::DoneModule();
        delete std::exchange(modbus::DeviceDescriptions, savedDescriptions_);
        framework::SetSerialPortsFile("");
        IntercomTest::TearDown();
    }

    const testrun::TTempDir temp_{"special"};
    const fs::path& dir_ = temp_.Path;
    modbus::TEDDDeviceFile* savedDescriptions_ = nullptr;
};

} // namespace

TEST_F(SpecialFilesTest, EveryReaderRefusesThemAtOnceAndSaysWhyAndTheLogWritesOnlyARegularFile) {
    struct TSpecial {
        const char* Name;
        std::function<void(const std::string&)> Make;
        std::string Reason; // utf-8
    };
    const std::string notRegular = "это не обычный файл.";
    const std::vector<TSpecial> specials = {
        {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         notRegular},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, notRegular},
        {"directory", [](const std::string& p) { ASSERT_TRUE(fs::create_directory(p)); }, notRegular},
        {"past the bound", [](const std::string& p) { Sparse(p, platform::kMaxFileSize + 1); },
         "он больше 67108864 байт."},
    };
    for (const TSpecial& special : specials) {
        SCOPED_TRACE(special.Name);
        const fs::path folder = dir_ / std::to_string(&special - &specials[0]);
        fs::create_directories(folder);
        auto path = [&](const char* name) { return (folder / name).string(); };
        auto notRead = [&](const char* name) {
            return "Файл \"" + path(name) + "\" не прочитан: " + special.Reason;
        };
        std::vector<std::string> files;
        for (const char* name : {"Quillary.cfg", "Quillary.edd", "Quillary.ini", "host.tagdb", "p.jpg",
                                 "p.bmp", "Quillary.ico", "module.log"}) {
            files.push_back(path(name));
            ASSERT_NO_FATAL_FAILURE(special.Make(files.back()));
        }

        // The initialisation reads the settings, the description and the configuration, and goes on.
        module::TDrvInitRecord record{};
        std::memcpy(record.Directory, folder.c_str(), folder.string().size());
        record.ConfigOnly = 1;
        EXPECT_TRUE(ReturnsInTime([&] { EXPECT_EQ(module::InitModule(record), 0); }, files));
        EXPECT_EQ(framework::Driver->DeviceList->Count(), 0);
        const std::string log = platform::Utf8FromCp1251(framework::ErrorObj->Log->GetText());
        for (const char* name : {"Quillary.ini", "Quillary.edd"})
            EXPECT_NE(log.find(notRead(name)), std::string::npos) << name << "\n" << log;
        // The configuration's load is told once, by the module.
        const std::string cfg = path("Quillary.cfg");
        EXPECT_NE(log.find("Конфигурационный файл " + cfg + " не прочитан: " + special.Reason),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find(cfg), log.rfind(cfg)) << log;
        EXPECT_NE(log.find("Ошибка инициализации специализированных данных."), std::string::npos) << log;
        module::DoneModule();

        host::THostTagDatabase tags(path("host.tagdb"));
        EXPECT_TRUE(ReturnsInTime([&] { tags.Refresh(); }, files));
        EXPECT_TRUE(tags.Tags().empty());
        EXPECT_EQ(tags.Problems().empty() ? "" : tags.Problems()[0], notRead("host.tagdb"));

        for (const char* name : {"p.jpg", "p.bmp"}) {
            styledbuttons::TPicture picture;
            std::string why;
            EXPECT_TRUE(ReturnsInTime(
                [&] { styledbuttons::LoadPictureFile(picture, path(name), false, &why); }, files));
            EXPECT_TRUE(picture.Empty());
            EXPECT_EQ(platform::Utf8FromCp1251(why), notRead(name));
        }
        ui::TIcon icon;
        EXPECT_TRUE(ReturnsInTime([&] { EXPECT_FALSE(icon.LoadFromFile(path("Quillary.ico"))); }, files));

        // The log goes on in memory and says once why its file is not written; a large regular file
        // becomes module.log.1.
        module::TModuleErrorClass errors(path("module.log"));
        EXPECT_TRUE(ReturnsInTime(
            [&] {
                errors.AddToLog(0, "a");
                errors.AddToLog(-1, "b");
            },
            files));
        const std::string refused =
            "Файл \"" + path("module.log") + "\" не записан: " + notRegular + ": 0\r\n";
        EXPECT_EQ(platform::Utf8FromCp1251(errors.Log->GetText()),
                  "a: 0\r\n" + (special.Reason == notRegular ? refused : "") + "b: -1");
    }
    // The bound itself is read, and a missing log file is made.
    Sparse((dir_ / "at-bound").string(), platform::kMaxFileSize);
    std::string data;
    EXPECT_TRUE(platform::ReadRegularFile((dir_ / "at-bound").string(), data));
    EXPECT_EQ(data.size(), platform::kMaxFileSize);
    module::TModuleErrorClass(dir_ / "new.log").AddToLog(0, "made");
    EXPECT_TRUE(platform::ReadRegularFile((dir_ / "new.log").string(), data));
    EXPECT_EQ(data, "made: 0\r\n");

    // A line that would take the log file past 16 MiB first makes it module.log.1 (replacing the one
    // there). A file that cannot be renamed begins afresh, its first line saying why (the memory log
    // says it once), and the next bound, its obstacle gone, rolls over.
    const uint64_t bound = module::TModuleErrorClass::kLogFileLimit;
    const struct {
        uint64_t size;
        int refused;        // why the rename fails: a folder at module.log.1, a folder not writable
        uint64_t olderSize; // the size of module.log.1
        std::string tail;   // the log file's last lines
    } rolls[] = {
        {bound - 9, 0, bound, "next: -1\r\n"}, // the first fits to the byte
        {bound - 8, 0, bound - 8, "made: 0\r\nnext: -1\r\n"},
        {bound + 1, EISDIR, 0, "made: 0\r\nnext: -1\r\n"},
        {bound + 1, EACCES, 3, "made: 0\r\nnext: -1\r\n"},
    };
    for (const auto& roll : rolls) {
        const fs::path folder = dir_ / ("roll" + std::to_string(&roll - rolls));
        const std::string log = (folder / "module.log").string(), older = log + ".1";
        fs::create_directories(roll.refused == EISDIR ? fs::path(older) / "x" : folder);
        if (roll.refused != EISDIR) platform::AppendToRegularFile(older, "old");
        Sparse(log, roll.size);
        if (roll.refused == EACCES) fs::permissions(folder, fs::perms(0500));
        module::TModuleErrorClass errors(log);
        {
            const testrun::TAsPlainUser asHostUser;
            errors.AddToLog(0, "made");
            errors.AddToLog(-1, "next");
        }
        const std::string said = "Файл \"" + log + "\" не переименован в \"" + older + "\": ошибка " +
                                 std::to_string(roll.refused) + ". Прежние строки не сохранены.: 0\r\n";
        FileHolds(log, (roll.refused != 0 ? said : "") + roll.tail);
        std::error_code missing;
        EXPECT_EQ(roll.refused == EISDIR ? 0 : fs::file_size(older, missing), roll.olderSize);

        fs::permissions(folder, fs::perms(0700));
        fs::remove_all(older);
        Sparse(log, bound);
        const testrun::TAsPlainUser asHostUser;
        errors.AddToLog(-2, "last");
        EXPECT_EQ(fs::file_size(older, missing), bound);
        FileHolds(log, "last: -2\r\n");
        EXPECT_EQ(platform::Utf8FromCp1251(errors.Log->GetText()),
                  "made: 0\r\n" + (roll.refused != 0 ? said : "") + "next: -1\r\nlast: -2");
    }
}
