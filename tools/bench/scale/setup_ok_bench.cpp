// The memory of the driver setup's OK over N configured devices: the dialog is open on the master
// list, then its OK puts the working list into the driver. The figure is the process's peak resident
// memory while the OK runs (VmHWM, its mark reset just before), against what the process held with the
// dialog open.
//
// usage: setup_ok_bench [N...]   (default 100000)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_support.h"
#include "framework/driver.h"
#include "modbus/modbus_driver.h"
#include "module/driver_setup_dialog.h"
#include "module/qt_application.h"

namespace {

double MiB(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    bench::UseOwnNamespace("setup-ok-bench");
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {100000};
    std::printf("driver setup OK: peak resident memory while the master list takes the dialog's list\n");
    std::printf("machine: %s\n", bench::MachineLine().c_str());
    if (framework::Driver == nullptr || !module::UseApplication()) return 1;
    framework::TDriver& driver = *framework::Driver;
    const bench::ScratchDir dir("setup-ok");
    for (const int n : counts) {
        dir.Write("Quillary.cfg", bench::FlatConfiguration(n));
        if (!driver.LoadConfig(dir.Path("Quillary.cfg")) || driver.DeviceList->Count() != n) return 2;
        long open = 0, peak = 0;
        double ms = 0;
        {
            module::TDriverSetupDlg dialog(driver);
            open = bench::StatusKb(::getpid(), "VmRSS");
            // 5 resets the peak mark to what is resident now.
            std::ofstream("/proc/self/clear_refs") << "5";
            const uint64_t t0 = bench::NowUs();
            dialog.OnOkButton();
            ms = static_cast<double>(bench::NowUs() - t0) / 1000.0;
            peak = bench::StatusKb(::getpid(), "VmHWM");
        }
        std::printf("%7d devices: dialog open %.1f MiB, peak during OK %.1f MiB (+%.1f MiB), OK %.0f ms, "
                    "after %.1f MiB\n",
                    n, MiB(open), MiB(peak), MiB(peak - open), ms, MiB(bench::StatusKb(::getpid(), "VmRSS")));
        std::fflush(stdout);
        driver.DeviceList->FreeAll();
    }
    std::printf("load after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
