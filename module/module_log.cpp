#include "module/module_log.h"

#include <utility>

#include "platform/files.h"
#include "platform/text.h"

namespace module {

TModuleErrorClass::TModuleErrorClass(std::string logFile) : logFile_(std::move(logFile)) {}

void TModuleErrorClass::AddToLog(int32_t code, const std::string& text) {
    TDriverErrorClass::AddToLog(code, text);
    if (logFile_.empty()) return;
    const std::string line = text + ": " + platform::IntToStr(code) + "\r\n";
    std::lock_guard<std::mutex> guard(fileLock_);
    std::string why;
    // Each step that fails is said once in the memory log, until it works again.
    const auto sayOnce = [&](bool done, bool& refused) {
        if (done)
            refused = false;
        else if (!std::exchange(refused, true))
            TDriverErrorClass::AddToLog(framework::kErrNone, why);
    };
    // Past its bound the file becomes <name>.1 and the line begins a new one; a file that cannot be
    // renamed takes the line as it is.
    sayOnce(platform::RollOverPast(logFile_, line.size(), kLogFileLimit, &why), renameRefused_);
    // A FIFO or a device named as the log is not written: a FIFO nobody reads would hold this thread
    // for good.
    sayOnce(platform::AppendToRegularFile(logFile_, line, &why), fileRefused_);
}

} // namespace module
