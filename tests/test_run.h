// What a test takes of the machine and gives back: temporary folders made new for it and removed by
// the process that made them, and object namespaces inside the one the run was given, so that the
// run can tell what its tests left in the temporary folder and in /dev/shm.
#pragma once

#include <linux/capability.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testrun {

namespace detail {

// Opens every folder under `dir` to its owner, so that a test's read-only folders go too.
inline void OpenToOwner(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) OpenToOwner(it->path());
}

inline void Remove(const std::filesystem::path& dir) {
    std::error_code ec;
    OpenToOwner(dir);
    std::filesystem::remove_all(dir, ec);
}

// The folders this process and the processes it forked made, each with its maker's pid. Whatever
// is still here when the process leaves through exit goes then: a death test's child leaves by
// std::exit past the destructors of its scope.
struct TLiveFolders {
    std::mutex Lock;
    std::map<std::string, pid_t> Makers;

    void RemoveOwn() {
        std::lock_guard<std::mutex> hold(Lock);
        const pid_t me = ::getpid();
        for (auto it = Makers.begin(); it != Makers.end();) {
            if (it->second != me) {
                ++it;
                continue;
            }
            Remove(it->first);
            it = Makers.erase(it);
        }
    }
    ~TLiveFolders() { RemoveOwn(); }
};

inline TLiveFolders& LiveFolders() {
    static TLiveFolders live;
    return live;
}

inline std::filesystem::path MakeFresh(const std::string& tag) {
    TLiveFolders& live = LiveFolders();
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder for " + tag);
    std::lock_guard<std::mutex> hold(live.Lock);
    live.Makers[pattern] = ::getpid();
    return pattern;
}

} // namespace detail

// A folder in the temporary folder that did not exist before, removed with everything in it by the
// process that made it: by the destructor, or at exit when a child leaves its scope by std::exit.
// A forked child's copy leaves its parent's folder alone.
class TTempDir {
public:
    explicit TTempDir(const std::string& tag = "quillary-test") : Path(detail::MakeFresh(tag)) {}
    ~TTempDir() {
        detail::TLiveFolders& live = detail::LiveFolders();
        {
            std::lock_guard<std::mutex> hold(live.Lock);
            const auto it = live.Makers.find(Path.string());
            if (it == live.Makers.end() || it->second != ::getpid()) return;
            live.Makers.erase(it);
        }
        detail::Remove(Path);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::string File(const std::string& name) const { return (Path / name).string(); }

    const std::filesystem::path Path;
};

// For a child that leaves by _exit: removes the folders this process made and still holds.
inline void RemoveTempDirs() {
    detail::LiveFolders().RemoveOwn();
}

// The namespace the run gave this program, as it was before any test set one of its own.
inline const std::string& RunNamespace() {
    static const std::string ns = [] {
        const char* given = std::getenv("OSTROLINKA_NAMESPACE");
        return std::string(given ? given : "");
    }();
    return ns;
}
inline const std::string& kRunNamespaceAtStart = RunNamespace();

// A namespace of a test's own inside the run's: its names start with the run's namespace.
inline std::string Namespace(const std::string& own) {
    return RunNamespace().empty() ? own : RunNamespace() + "-" + own;
}

// While one lives, the calling thread has no power over file modes that root has (capabilities are
// each thread's own), as the host's user has none: a folder or a file its mode closes stays closed.
class TAsPlainUser {
public:
    TAsPlainUser() { Set(false); }
    ~TAsPlainUser() { Set(true); }
    TAsPlainUser(const TAsPlainUser&) = delete;
    TAsPlainUser& operator=(const TAsPlainUser&) = delete;

private:
    static void Set(bool on) {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &head, caps) != 0) throw std::runtime_error("capget failed");
        const uint32_t modes = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        caps[0].effective = on ? caps[0].effective | (caps[0].permitted & modes) : caps[0].effective & ~modes;
        if (::syscall(SYS_capset, &head, caps) != 0) throw std::runtime_error("capset failed");
    }
};

} // namespace testrun
