// What a long run shows: the resident memory of ostrolinka-host (with the module) and of the
// Quillary.srv it starts, with 16 devices that cannot be reached (a TCP port on 127.0.0.1 bound but
// not listening) polled every 100 ms, sampled every 10 s; the slope per hour is the figure. Then
// the host's memory over server restarts (the server killed, the module's watch starting another),
// and the module's log file over many lines (its size stays bounded).
//
// usage: long_run_bench [minutes] [restarts] [log MiB]   (default 10 10 40; 0 skips a part)
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "host_run.h"
#include "module/module_log.h"

namespace {

constexpr int kDevices = 16;

struct Sample {
    double minutes;
    long host, server;
};

long FileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Least-squares slope of the samples from the first minute on, in MiB per hour.
double SlopeMiBPerHour(const std::vector<Sample>& samples, long Sample::*field) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        if (s.minutes < 1.0 || s.*field < 0) continue;
        const double x = s.minutes / 60.0, y = static_cast<double>(s.*field) / 1024.0;
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    return n < 2 || d == 0 ? 0.0 : (n * sxy - sx * sy) / d;
}

// A port nothing answers on: bound, never listening, so that every connect is refused.
int DeadPort(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

pid_t AwaitServer(const bench::ScratchDir& dir, pid_t other, int timeoutMs) {
    const uint64_t end = bench::NowUs() + static_cast<uint64_t>(timeoutMs) * 1000;
    while (bench::NowUs() < end) {
        const pid_t pid = bench::FindProcessByExe(dir.Path("Quillary.srv"));
        if (pid > 0 && pid != other) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

void MemoryInTime(int minutes, int restarts) {
    if (!bench::SystemBuilt()) {
        std::printf("Quillary.dlm or ostrolinka-host not built; not measured\n");
        return;
    }
    bench::ScratchDir dir("longrun");
    int socketFd = -1;
    const int port = DeadPort(socketFd);
    if (port < 0) {
        std::printf("no port on 127.0.0.1 could be bound\n");
        if (socketFd >= 0) ::close(socketFd);
        return;
    }
    std::vector<std::string> sessions;
    std::vector<host::THostTag> db;
    for (int d = 1; d <= kDevices; ++d) {
        sessions.push_back(bench::SessionLine({{"DeviceName", "dev" + std::to_string(d)},
                                               {"DeviceAddress", "1"},
                                               {"RoutingPrefix", "DEAD" + std::to_string(d)},
                                               {"ReqwestInterval", "100"},
                                               {"RequestType", "dead"},
                                               {"ICMPOnConnect", "FALSE"},
                                               {"TypeOfConnection", "TCP/IP"},
                                               {"DeviceIPAddress", "127.0.0.1"},
                                               {"IPPort", std::to_string(port)},
                                               {"TimeOut", "100"}}));
        db.push_back(bench::RoutedTag(d, "T" + std::to_string(d),
                                      "DEAD" + std::to_string(d) + ": DEVICE=1; ADDRESS=1"));
    }
    std::string config = bench::ConfigText(false, sessions);
    // Reports are on, as a plant runs; the watch looks for the server every 2 s.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"ErrorMngrDisabled=\"True\"", "ErrorMngrDisabled=\"False\""},
          {"CheckServerInterval=\"60\"", "CheckServerInterval=\"2\""}})
        config.replace(config.find(from), from.size(), to);
    dir.Write("Quillary.cfg", config);
    dir.Write("Quillary.edd", bench::DescriptionText("dead", bench::Requests(1, 10)));
    bench::LayOutSystem(dir.Path(""), "", db);

    std::printf("memory in time: ostrolinka-host with the module and the server it starts, %d devices on "
                "127.0.0.1:%d (refused), poll interval 100 ms, TimeOut 100 ms, %d min\n",
                kDevices, port, minutes);
    bench::HostRun host({"--seconds", std::to_string(minutes * 60 + restarts * 30 + 120), dir.Path("")});
    if (!host.Await("\nrunning", 30000)) {
        std::printf("the host did not run:\n%s\n", host.Output().c_str());
        ::close(socketFd);
        return;
    }
    pid_t server = AwaitServer(dir, -1, 30000);
    const uint64_t t0 = bench::NowUs();
    std::vector<Sample> samples;
    std::printf("%8s %12s %14s %14s\n", "minutes", "host KiB", "server KiB", "module.log B");
    for (int step = 1; step <= minutes * 6; ++step) {
        const uint64_t at = t0 + static_cast<uint64_t>(step) * 10'000'000;
        while (bench::NowUs() < at) {
            host.Await("\x01", 1000, host.Output().size()); // drains the host's output while waiting
        }
        Sample s{static_cast<double>(bench::NowUs() - t0) / 60e6, bench::StatusKb(host.Pid(), "VmRSS"),
                 bench::StatusKb(server, "VmRSS")};
        samples.push_back(s);
        if (step % 6 == 0 && (step / 6 == 1 || step / 6 % 5 == 0 || step == minutes * 6))
            std::printf("%8.1f %12ld %14ld %14ld\n", s.minutes, s.host, s.server,
                        FileBytes(dir.Path("module.log")));
    }
    if (!samples.empty())
        std::printf("slope from minute 1 on: host %.2f MiB/h, server %.2f MiB/h\n",
                    SlopeMiBPerHour(samples, &Sample::host), SlopeMiBPerHour(samples, &Sample::server));

    if (restarts > 0 && server > 0) {
        // The host's resident memory by kind: its own heap, mapped files, shared blocks.
        const auto kinds = [&] {
            std::string text;
            for (const char* kind : {"RssAnon", "RssFile", "RssShmem"})
                text += std::string(" ") + kind + " " + std::to_string(bench::StatusKb(host.Pid(), kind));
            return text;
        };
        const std::string kinds0 = kinds();
        const long before = bench::StatusKb(host.Pid(), "VmRSS");
        int done = 0;
        for (; done < restarts; ++done) {
            ::kill(server, SIGKILL);
            const pid_t next = AwaitServer(dir, server, 30000);
            if (next < 0) break;
            server = next;
            std::this_thread::sleep_for(std::chrono::seconds(3)); // the new server registered and polling
        }
        const long after = bench::StatusKb(host.Pid(), "VmRSS");
        std::printf("server restarts: %d; host VmRSS %ld -> %ld KiB (%.1f KiB a restart);%s ->%s KiB\n", done,
                    before, after, done > 0 ? static_cast<double>(after - before) / done : 0.0,
                    kinds0.c_str(), kinds().c_str());
    }
    std::printf("host stop: exit %d\n", host.Stop(30000));
    ::close(socketFd);
}

// The module's log file fed lines of a plant's length until `mib` MiB were written.
void LogBound(int mib) {
    bench::ScratchDir dir("longlog");
    const std::string file = dir.Path("module.log");
    module::TModuleErrorClass log(file);
    const std::string text = "DLM::connect to 127.0.0.1:502 of device 16 refused: Connection refused";
    const long target = static_cast<long>(mib) << 20;
    long written = 0, lines = 0, largest = 0;
    const uint64_t t0 = bench::NowUs();
    while (written < target) {
        log.AddToLog(-1, text + " " + std::to_string(lines));
        written += static_cast<long>(text.size() + std::to_string(lines).size() + 1 + 6);
        ++lines;
        if (lines % 4096 == 0) largest = std::max(largest, FileBytes(file));
    }
    const double s = static_cast<double>(bench::NowUs() - t0) / 1e6;
    std::printf("log file: %ld lines (%.1f MiB) in %.1f s; largest size seen %ld B; now %ld B and %ld B "
                "(.1)\n",
                lines, static_cast<double>(written) / 1048576.0, s, largest, FileBytes(file),
                FileBytes(file + ".1"));
}

} // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    const int restarts = argc > 2 ? std::atoi(argv[2]) : 10;
    const int logMiB = argc > 3 ? std::atoi(argv[3]) : 40;
    bench::UseOwnNamespace("longrun-bench");
    std::printf("machine: %s\n", bench::MachineLine().c_str());
    if (minutes > 0) MemoryInTime(minutes, restarts);
    if (logMiB > 0) LogBound(logMiB);
    std::printf("load after: %s\n", bench::LoadAverage().c_str());
    return 0;
}
