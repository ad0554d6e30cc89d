/*
 * Runs the module's worker loop until the thread is stopped. Each pass sleeps 1 ms, then works
 * only every kTickMs while the intercom area is open. On that tick it advances the transaction id,
 * checks the server once the start delay has run out, and runs the command and dynamic-tag phases.
 * The static-tag and server-error phases run only every ThreadDelayTime ms. RegionLockTakers is
 * shared with the windows and with stale-lock release. A failure in a pass is reported and never
 * ends the loop, and a report that cannot be built is kept in a fixed buffer.
 */
#include "module/driver_thread.h"

#include <algorithm>
#include <exception>

#include "framework/device_list.h"
#include "framework/driver.h"
#include "framework/driver_error.h"
#include "framework/intercom.h"
#include "framework/tag_routing.h"
#include "module/commands_buffer.h"
#include "module/dynamic_tags.h"
#include "module/module_init.h"
#include "module/received_buffer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process_start.h"
#include "platform/text.h"

namespace module {

std::atomic<uint64_t> LastServerStart{0};
std::atomic<int32_t> StartAttempts{0};
std::timed_mutex RegionLockTakers;

namespace {

using framework::Report;

// Why the last start failed, 0 when it did not: the third attempt's report says it.
std::atomic<int> LastStartError{0};

// Does nothing while there is no intercom area, so any phase may call it.
void SetState(framework::TDriverState state) {
    if (framework::Intercom != nullptr) framework::Intercom->OstrolinkaInfo.SetState(state);
}

// Init alone does not make the region idle. CommandPhase publishes a new batch only on csIdle, so
// both steps are needed.
void ClearRegion(framework::TCommandsList& region) {
    region.Init();
    region.SetFlag(framework::csIdle);
}

} // namespace

void ReleaseStaleLocks() {
    framework::TIntercomInterface* area = framework::Intercom;
    if (area == nullptr) return;
    std::lock_guard<std::timed_mutex> guard(RegionLockTakers);
    area->ServerErrorList.ReleaseLock();
    area->RequestTerminal.ReleaseLock();
    area->CommandsTerminal.ReleaseLock();
    area->RemoteTerminal.ReleaseLock();
}

// Pass calls Clear on every tick that finds the area open, so each new loss of the area is
// reported once.
void TOnceReport::Raise() {
    if (raised_) return;
    raised_ = true;
    Report(code_, text_);
}

TDriverThread::TDriverThread()
    : noIntercom_(-1, "DLM::IntercomInterface not initialized!"), endLine_("DLM::End of basic thread!") {}

// If building the text or reporting throws, the parts are copied into keptFailure_ and cut at
// kKeptFailureSize bytes. For example, "DLM::" and a 600-byte what() keep 5 + 507 bytes. While one
// failure is kept, later ones are dropped.
void TDriverThread::ReportFailure(std::initializer_list<std::string_view> parts) noexcept {
    try {
        std::string text;
        for (std::string_view part : parts)
            text += part;
        Report(framework::kErrReported, text);
        return;
    } catch (...) {
    }
    if (keptLength_ != 0) return;
    for (std::string_view part : parts) {
        const std::size_t n = std::min(part.size(), kKeptFailureSize - keptLength_);
        std::copy_n(part.data(), n, keptFailure_ + keptLength_);
        keptLength_ += n;
    }
}

// keptLength_ is reset only after Report returns, so a report that throws again is retried on the
// next pass.
void TDriverThread::ReportKeptFailure() noexcept {
    if (keptLength_ == 0) return;
    try {
        Report(framework::kErrReported, std::string(keptFailure_, keptLength_));
        keptLength_ = 0;
    } catch (...) {
    }
}

void TDriverThread::Execute() {
    // The count goes down however the body ends: the stop waits for it.
    struct TRunning {
        TRunning() { RunningThreadCount += 1; }
        ~TRunning() { RunningThreadCount -= 1; }
    } running;
    // Both timers start now, so the first pass waits a full tick.
    scanTick_ = tick_ = platform::MonotonicMs();
    serverStartDelay_ = kServerStartDelay;
    currentPoint_.clear();
    // Only the stop ends the loop: a pass that failed, memory running out included, is said and the
    // next one comes.
    while (!Terminated()) {
        try {
            // A kept failure is said before the pass that may keep a new one.
            ReportKeptFailure();
            Pass();
        } catch (const std::exception& e) {
            ReportFailure({"DLM::", e.what()});
        } catch (...) {
            ReportFailure({"DLM::"});
        }
    }
    // After the stop, the dynamic tags are sent once more and flushed only if sending succeeded.
    try {
        if (DynTagList != nullptr && ReceivedBuffer != nullptr &&
            SendAllDynamicTags(*DynTagList, *ReceivedBuffer))
            ReceivedBuffer->Flush();
    } catch (const std::exception& e) {
        ReportFailure({"DLM::", e.what()});
    } catch (...) {
        ReportFailure({"DLM::"});
    }
    SetState(framework::dsLoopEnded);
    ReportKeptFailure();
    // endLine_ was made in the constructor, so this last report needs no new memory.
    Report(framework::kErrReported, endLine_);
}

void TDriverThread::Pass() {
    // Keeps the loop from spinning, even while the intercom area is missing.
    platform::Sleep(1);
    framework::TIntercomInterface* area = framework::Intercom;
    if (area == nullptr || !area->IsOpen()) {
        noIntercom_.Raise();
        return;
    }
    noIntercom_.Clear();
    const uint64_t now = platform::MonotonicMs();
    // Calls closer than kTickMs return early. With tick_ = 1000 and now = 1007, nothing runs.
    if (now - tick_ < static_cast<uint64_t>(kTickMs)) return;
    tick_ = now;

    SetState(framework::dsPassStart);
    currentPoint_ = "Point 1";
    area->OstrolinkaInfo.SetTransactionId(framework::NextCounter(area->OstrolinkaInfo.GetTransactionId()));
    // serverStartDelay_ starts at 10 and drops once per tick. From the eleventh tick onward,
    // EnsureServer runs on every tick. A negative value would switch the check off.
    if (serverStartDelay_ == 0)
        EnsureServer(true);
    else if (serverStartDelay_ > 0)
        serverStartDelay_ -= 1;

    CommandPhase();
    DynamicTagPhase();

    // A negative ThreadDelayTime counts as 0, which means every tick. dsPassEnd is set only on
    // ticks that reach the slow phases.
    if (now - scanTick_ < static_cast<uint64_t>(std::max<int32_t>(ThreadDelayTime.load(), 0))) return;
    scanTick_ = now;
    StaticTagPhase();
    ServerErrorPhase();
    SetState(framework::dsPassEnd);
}

// Drives the shared region by its flag. A published or taken batch is checked for timeout, a done
// batch is cleared, and on idle the next queued batch is filled and published.
void TDriverThread::CommandPhase() {
    framework::TCommandsList& region = framework::Intercom->CommandsList;
    uint8_t flag = region.GetFlag();
    try {
        SetState(framework::dsCommands);
        currentPoint_ = "Point 2";
        if (flag == framework::csPublished || flag == framework::csTaken) {
            const uint64_t now = platform::MonotonicMs();
            // A batch this thread did not publish (an earlier thread's) is timed from first sight.
            if (batchSince_ == 0) batchSince_ = now;
            // The limit is the command count, clamped to [0, kMaxCommands], times
            // GeneralCommandInterval. For example, 5 commands at 200 ms give 1000 ms. A count of 0
            // gives a limit of 0, so the batch is abandoned as soon as any time has passed.
            const int64_t limit =
                static_cast<int64_t>(std::clamp(region.GetCount(), 0, framework::kMaxCommands)) *
                framework::GeneralCommandInterval.load();
            if (static_cast<int64_t>(now - batchSince_) > limit) AbandonBatch();
        }
        SetState(framework::dsCommandPublish);
        currentPoint_ = "Point 3";
        if (flag == framework::csDone) {
            ClearRegion(region);
            batchSince_ = 0;
        }
        currentPoint_ = "Point 3-1";
        // Read again because the step above, or the server, may have changed the flag.
        flag = region.GetFlag();
        currentPoint_ = "Point 3-2";
        if (flag == framework::csIdle && CommandsBuffer != nullptr && CommandsBuffer->QueuedCount() > 0) {
            currentPoint_ = "Point 3-3";
            if (CommandsBuffer->FillCommands()) {
                currentPoint_ = "Point 3-4";
                // The device's command-state tag is set to 0 before publishing, and AbandonBatch
                // sets it to 2.
                SetCommandState(region.GetDeviceName(), region.GetDevice(), 0.0f);
                currentPoint_ = "Point 3-5";
                region.Publish();
                batchSince_ = platform::MonotonicMs();
            } else {
                // A fill that fails is logged and the region is reset, so the next tick can try
                // again.
                if (framework::ErrorObj != nullptr)
                    framework::ErrorObj->WriteError(framework::kErrCommandNotHandled, 0, nullptr);
                ClearRegion(region);
            }
        }
    } catch (const std::exception& e) {
        // On any exception, the region is reset so that a half-handled batch cannot block later
        // ones.
        ReportFailure({"DLM::CommandProc::", currentPoint_, " ", e.what()});
        ClearRegion(region);
        batchSince_ = 0;
    }
}

// Copies the region before Init wipes it. The command state and the old values are sent only when
// the copy succeeds.
void TDriverThread::AbandonBatch() {
    framework::TCommandsList& region = framework::Intercom->CommandsList;
    if (framework::ErrorObj != nullptr)
        framework::ErrorObj->WriteError(framework::kErrCommandNotHandled, 0, nullptr);
    auto batch = std::make_unique<framework::TCommandsRegion>();
    if (region.CopyTo(*batch)) {
        SetCommandState(batch->Domain.Get(), batch->Device, 2.0f);
        // The host is given back the values it had, since the device never got the new ones.
        if (ReceivedBuffer != nullptr) {
            // Clamped so that a bad count in shared memory cannot read past Commands.
            const int32_t n = std::clamp(batch->Count, 0, framework::kMaxCommands);
            for (int32_t i = 0; i < n; ++i) {
                const framework::TCommandRecord& c = batch->Commands[i];
                THostValueEntry entry{c.VariableId, c.OldValue, c.Value, 0, 0};
                EncodeHostStamp(platform::Now(), entry.Time, entry.Date);
                // Each entry carries the old value and the current time. One flush follows the
                // whole batch.
                ReceivedBuffer->Append(entry);
            }
            ReceivedBuffer->Flush();
        }
    }
    region.Init();
    batchSince_ = 0;
}

// The name is read under MasterListLock, and the tag is set after the lock is released. A missing
// driver, device or name leaves the tag unchanged.
void TDriverThread::SetCommandState(const std::string& domain, int32_t device, float value) {
    std::string name;
    {
        std::lock_guard<std::mutex> guard(MasterListLock);
        if (framework::Driver == nullptr || !framework::Driver->DeviceList) return;
        framework::TDeviceRecord* record = framework::Driver->DeviceList->FindDevice(domain, device);
        if (record == nullptr || !record->Device) return;
        name = record->Device->CommandStateName;
    }
    if (!name.empty()) framework::SetDynamicTag(name, true, value);
}

void TDriverThread::DynamicTagPhase() {
    SetState(framework::dsDynamicTags);
    try {
        // A missing list or buffer is reported in the same way as a failed scan, on every tick.
        if (DynTagList == nullptr || ReceivedBuffer == nullptr ||
            !ScanDynamicTags(*DynTagList, *ReceivedBuffer))
            Report(framework::kErrDynamicTags, "DLM::Ошибка обработки динамических тегов."_cp);
    } catch (const std::exception& e) {
        ReportFailure({"DLM::DynProc ", e.what()});
    }
}

void TDriverThread::StaticTagPhase() {
    SetState(framework::dsStaticTags);
    try {
        // The buffer is flushed only after a successful scan, and each outcome has its own error
        // code.
        if (ReceivedBuffer != nullptr && ScanStaticTags(*ReceivedBuffer)) {
            if (!ReceivedBuffer->Flush())
                Report(framework::kErrHostTransfer, "DLM::Ошибка передачи данных ядру OSTROLINKA."_cp);
        } else {
            Report(framework::kErrStaticTags, "DLM::Ошибка обработки статических тегов."_cp);
        }
    } catch (const std::exception& e) {
        ReportFailure({"DLM::VarProc ", e.what()});
    }
}

void TDriverThread::ServerErrorPhase() {
    SetState(framework::dsServerErrors);
    framework::TServerErrorList& errors = framework::Intercom->ServerErrorList;
    // Nothing is read while there is no error log to write into.
    if (errors.GetCount() <= 0 || framework::ErrorObj == nullptr) return;
    auto copy = std::make_unique<framework::TServerErrorRegion>();
    {
        // Only the copy is made under the lock. The log is written after the lock is released.
        std::lock_guard<std::timed_mutex> guard(RegionLockTakers);
        errors.ReadAll(*copy, true);
    }
    const int32_t n = std::clamp(copy->Count, 0, framework::kMaxServerErrors);
    for (int32_t i = 0; i < n; ++i)
        framework::ErrorObj->WriteMessage(copy->Records[i].Code, copy->Records[i].Text.Get());
}

// A server counts as live when both its process id and its window are nonzero and the window still
// exists. This resets StartAttempts. Otherwise a start is tried at most once per
// CheckServerInterval seconds.
bool TDriverThread::EnsureServer(bool allowStart) {
    framework::TIntercomInterface* area = framework::Intercom;
    if (area == nullptr || !area->IsOpen() || StopFlag.load() != 0) return false;
    const int32_t pid = area->ServerData.GetProcessId();
    const int32_t wnd = area->ServerData.GetWindow();
    if (pid != 0 && wnd != 0 && platform::IsWindow(static_cast<platform::HWND>(wnd))) {
        StartAttempts = 0;
        return true;
    }
    // Without a host window a server would close at its first tick and be started again forever.
    if (!allowStart || !framework::AutoRunServer.load() || InitRecord.HostWindow == 0) return false;

    const uint64_t now = platform::MonotonicMs();
    const uint64_t last = LastServerStart.load();
    // The elapsed ms are compared in seconds. For example, 4500 ms against an interval of 5 gives
    // 4.5 < 5, so no start.
    if (last != 0 && static_cast<double>(now - last) / 1000.0 < framework::CheckServerInterval.load())
        return false;
    LastServerStart = now;
    // The counter goes back to 1 before 65535.
    StartAttempts = StartAttempts.load() + 1 >= 65535 ? 1 : StartAttempts.load() + 1;

    const std::string exe =
        WithTrailingSeparator(InitDirectory(InitRecord)) +
        (framework::Driver != nullptr ? framework::Driver->GetServerFileName() : std::string());
    const std::string cfg = CfgPath;
    // The report is made only on exactly the third attempt. LastStartError holds the failure of
    // the attempt before this one.
    if (StartAttempts.load() == 3) {
        Report(framework::kErrReported,
               "DLM::Ошибка запуска сервера доступа к устройству."_cp + " " + exe + " " + cfg);
        if (const int error = LastStartError.load())
            Report(framework::kErrReported, "DLM::Сервер доступа к устройству не запущен: "_cp +
                                                platform::ErrorNumberText(error) + ".");
    }
    // Checked again so that a stop raised during the reports starts nothing.
    if (StopFlag.load() != 0) return false;
    ReleaseStaleLocks();
    // Each path goes whole: a folder's name may hold any byte a line would be split at.
    int error = 0;
    const bool started = platform::StartDetachedProcess({exe, cfg}, nullptr, &error);
    // Kept for the next third-attempt report, and cleared by a start that succeeds.
    LastStartError = started ? 0 : error;
    return started;
}

} // namespace module
