/*
 * Keeps the server's device threads as a list. CreateThreads splits a copy of a device list among
 * new suspended threads, ResumeAll and TerminateAll start and stop them, and FreeItem destroys one
 * with a bounded wait. DoExternalRequest hands a remote request for a known device to that device
 * once LockDevice has parked its thread. A request without a device is answered as a TQL service
 * query.
 */
#include "framework/threads_list.h"

#include <memory>
#include <mutex>

#include "framework/driver.h"
#include "framework/driver_error.h"
#include "framework/xml_data_item.h"
#include "platform/text.h"

namespace framework {

namespace {

// The answer to the commands of a service request, one line each; the only command known is the
// service's name.
std::string ServiceAnswer(std::string content) {
    std::string title;
    if (Driver) {
        TDeviceInfoRecord info;
        Driver->GetDeviceInfo(info);
        title = platform::FieldText(info.Title);
    }
    std::string body = "<TQL>\r\n";
    while (!content.empty()) {
        std::string child;
        ExtractNextElement(content, child);
        if (child.empty()) break;
        TXMLDataItem item;
        // A child that fails to parse ends the loop; the content left behind then adds a second
        // error line after the loop.
        if (!item.Parse(child)) {
            body += "<ERROR Message=\"Invalid expression\"/>\r\n";
            break;
        }
        // Names compare in upper case, so get_service_name also matches; content holding only that
        // element gives one GET_SERVICE_NAME line with the title between the TQL tags.
        if (platform::UpperCase(item.Name) == "GET_SERVICE_NAME")
            body += "<GET_SERVICE_NAME name=\"" + title + "\"/>\r\n";
        else
            body += "<ERROR Message=\"Unknoun command!\"/>\r\n";
    }
    if (!content.empty()) body += "<ERROR Message=\"Invalid expression!\"/>\r\n";
    body += "</TQL>\r\n";
    return body;
}

} // namespace

TThreadsList::~TThreadsList() {
    FreeAll();
}

void TThreadsList::FreeItem(void* item) {
    auto* thread = static_cast<TDeviceThread*>(item);
    if (thread == nullptr) return;
    const int32_t devices = thread->Devices ? thread->Devices->Count() : 0;
    if (!platform::TThread::Free(std::unique_ptr<platform::TThread>(thread), kStopTimeoutMs))
        Report(kErrReported, "Device thread (" + platform::IntToStr(devices) +
                                 " devices) did not stop within 3000 ms and is left running.");
}

void TThreadsList::CreateThreads(TDeviceList* source, bool byPort) {
    if (source == nullptr) return;
    // The threads take devices out of rest, never out of source; when a driver exists, rest is of
    // the list type its factory makes.
    std::unique_ptr<TDeviceList> rest = Driver ? Driver->CreateDeviceList() : std::make_unique<TDeviceList>();
    rest->Assign(source);
    while (rest->Count() > 0) {
        const int32_t before = rest->Count();
        // Each thread removes what it took from rest: with byPort and devices on ports A, A, B, A,
        // the first thread takes the three on A and the second takes the one on B.
        Insert(new TDeviceThread(rest.get(), byPort));
        if (rest->Count() >= before) break; // a thread that took nothing would loop for ever
    }
}

int TThreadsList::ResumeAll() {
    int failure = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        int error = 0;
        // A failure does not stop the other threads from being resumed; only the first failure's
        // code is returned, -1 when that failure gave none, and Running is set either way.
        if (!Thread(i)->Resume(&error) && failure == 0) failure = error != 0 ? error : -1;
    }
    Running.store(true);
    return failure;
}

void TThreadsList::TerminateAll() {
    for (int32_t i = 0; i < Count(); ++i) {
        TDeviceThread* t = Thread(i);
        t->Terminate();
        // The stops wait one after another, so n threads can take up to n times kStopTimeoutMs; a
        // thread that does not stop in time is not reported here.
        t->WaitFor(kStopTimeoutMs);
    }
    Running.store(false);
}

bool TThreadsList::LockDevice(const std::string& prefix, int32_t address, bool on) {
    // Address 0 means every thread: each thread that has devices is paused or released, and the
    // answer says whether there was any such thread.
    const std::string domain = address == 0 ? std::string("OSTROLINKA") : prefix;
    if (domain.empty() || address < 0) return false;
    if (address == 0) {
        bool any = false;
        for (int32_t i = 0; i < Count(); ++i) {
            TDeviceThread* t = Thread(i);
            if (t->Devices->Count() == 0) continue;
            t->SetPause(on);
            any = true;
        }
        return any;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        TDeviceThread* t = Thread(i);
        TDevice* d = t->FindThreadDevice(domain, address);
        if (d == nullptr) continue;
        bool enabled;
        {
            // Enabled changes only under DriverLock, so it is read under that lock too.
            std::lock_guard<std::mutex> guard(DriverLock);
            enabled = d->Enabled;
        }
        if (!enabled) return false;
        t->SetPause(on);
        return true;
    }
    return false;
}

void TThreadsList::DoExternalRequest(TRemotePeer* peer, TRemoteRequestHeader& header, std::string& errorText,
                                     TTerminalDataClass* log, const std::string* stream) {
    // Preset so that the not-found and disabled returns below report this text.
    errorText = "THREADS_LIST::"_cp + "Устройство не найдено или недоступно."_cp;
    const std::string domain = header.Domain.Get();
    if (domain.empty() || header.DeviceAddress < 1) {
        ProcessTQLRequest(peer, header, errorText, log, stream);
        return;
    }
    TDeviceThread* thread = nullptr;
    TDevice* device = nullptr;
    for (int32_t i = 0; i < Count() && device == nullptr; ++i) {
        thread = Thread(i);
        device = thread->FindThreadDevice(domain, header.DeviceAddress);
    }
    if (device == nullptr) {
        AddLog(log, "THREADS_LIST:: Device not found or locked.");
        return;
    }
    bool enabled;
    {
        // The device belongs to another thread: its lock state changes only under the lock.
        std::lock_guard<std::mutex> guard(DriverLock);
        bool newEnabled;
        if (ReadAccessLock(*device, newEnabled)) device->SetEnabled(newEnabled);
        enabled = device->Enabled;
    }
    if (!enabled) return;
    // The device's line is used only while its thread is parked, which a LockDevice call must have
    // arranged beforehand.
    if (!thread->Paused.load()) {
        errorText = "THREADS_LIST::"_cp + "Ошибка блокировки потока запрашиваемого устройства."_cp;
        return;
    }
    AddLog(log, "THREADS_LIST:: Device found: " + device->DeviceName);
    device->DoExternalRequest(peer, header, errorText, log, stream);
    AddLog(log, "THREADS_LIST:: DoExternalRequest finished.");
}

void TThreadsList::ProcessTQLRequest(TRemotePeer* peer, TRemoteRequestHeader& header, std::string& errorText,
                                     TTerminalDataClass* log, const std::string* stream) {
    struct TEndLine {
        TTerminalDataClass* log;
        ~TEndLine() { AddLog(log, "   DEVICE::Окончание обработки запроса к устройству."_cp); }
    };
    errorText = "   DEVICE::Request not supported!";
    AddLog(log, "   DEVICE::Обработка запроса к устройству..."_cp);
    const TEndLine endLine{log};

    errorText = "   DEVICE::Request data error!";
    if (header.RequestCode != kServiceRequest) {
        // Any other request code ends with errorText empty and no reply sent.
        errorText.clear();
        return;
    }
    // The length is the client's: checked against the longest request, summed in 64 bits.
    const int64_t expected = int64_t{kRemoteHeaderSize} + int64_t{header.PayloadLength};
    // With a payload length of 10, the stream must be exactly kRemoteHeaderSize plus 10 bytes
    // long; on any mismatch the data-error text stays and no reply is sent.
    if (header.PayloadLength <= 0 || expected > kMaxRemoteRequest || stream == nullptr ||
        static_cast<int64_t>(stream->size()) != expected)
        return;
    std::string text = platform::Trim(std::string_view(*stream).substr(kRemoteHeaderSize));
    AddLog(log, "TQL Request:");
    AddLog(log, text);

    std::string element;
    ExtractNextElement(text, element);
    TXMLDataItem root;
    // A single TQL element must make up the whole body; any text after it also fails the request.
    if (element.empty() || !root.Parse(element) || root.Name != "TQL" || !text.empty()) {
        header.Status = kRemoteFailed;
        header.Status2 = kRemoteBadServiceHeader;
        const std::string body = "<TQL Message=\"Invalid TQL header!\"/></TQL>";
        SendRemoteReply(peer, header, &body, errorText);
        AddLog(log, "Invalid TQL Request.");
        return;
    }

    const std::string body = ServiceAnswer(root.Content);
    header.Status = kRemoteOk;
    header.Status2 = kRemoteOk;
    SendRemoteReply(peer, header, &body, errorText);
}

} // namespace framework
