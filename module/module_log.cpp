#include "module/module_log.h"

#include <utility>

#include "platform/files.h"
#include "platform/text.h"

namespace module {

TModuleErrorClass::TModuleErrorClass(std::string logFile) : logFile_(std::move(logFile)) {}

void TModuleErrorClass::AddToLog(int32_t code, const std::string& text) {
    TDriverErrorClass::AddToLog(code, text);
    if (logFile_.empty()) return;
    const auto lineOf = [](int32_t lineCode, const std::string& lineText) {
        return lineText + ": " + platform::IntToStr(lineCode) + "\r\n";
    };
    std::string line = lineOf(code, text);
    std::lock_guard<std::mutex> guard(fileLock_);
    std::string why;
    // Each step that fails is said once in the memory log, until it works again.
    const auto sayOnce = [&](bool done, bool& refused) {
        if (done)
            refused = false;
        else if (!std::exchange(refused, true))
            TDriverErrorClass::AddToLog(framework::kErrNone, why);
    };
    // Past its bound the file becomes <name>.1 and the line begins a new one. A file that cannot be
    // renamed begins afresh all the same, its first line saying why: the bound holds whatever the
    // folder allows, the newest lines are the ones read, and the next bound tries the rename again.
    const bool rolled = platform::RollOverPast(logFile_, line.size(), kLogFileLimit, &why);
    if (!rolled) {
        why += " Прежние строки не сохранены."_cp;
        line.insert(0, lineOf(framework::kErrNone, why));
    }
    sayOnce(rolled, renameRefused_);
    // A FIFO or a device named as the log is not written: a FIFO nobody reads would hold this thread
    // for good.
    sayOnce(platform::AppendToRegularFile(logFile_, line, &why, !rolled), fileRefused_);
}

} // namespace module
