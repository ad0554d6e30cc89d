/*
 * The server's main window: its constructor lays out a read-only view of the shared exchange area
 * and then starts the server from OnCreateWindow, which claims the area's server slot, initializes
 * the driver, builds the variable index and makes the device threads without starting them. A
 * one-second timer refreshes the view, starts the threads while a start is pending or the slot's
 * run flag is 1, and stops them and closes when the run flag drops to 0 or the host window is
 * gone. Other threads reach the window only through messages: log lines and terminal-update
 * notices. OnDestroyWindow stops sessions and threads and frees the shared objects only when
 * nothing still runs; main reads StartFailed and ThreadsLeftRunning after the loop to choose how
 * to exit.
 */
#include "server/server_window.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "framework/driver.h"
#include "framework/driver_error.h"
#include "framework/intercom.h"
#include "framework/threads_list.h"
#include "framework/utilities.h"
#include "framework/variable_index.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/text.h"
#include "server/server_error.h"
#include "server/server_globals.h"
#include <unistd.h>

namespace server {

using framework::Intercom;
using platform::Cp;

// Full path of the driver's configuration file, set by main before the window is made; the
// start-up pause reads the .ini file beside it.
std::string CfgPath;
// True at start, so the first timer tick starts the device threads whatever the run flag says;
// cleared only once ResumeAll succeeded or there is no thread list.
std::atomic<bool> StartPending{true};
// The error object sends its lines under its own message number; WndProc only takes them as
// WM_SERVERLOG if the two agree, otherwise they would fall through to TForm.
static_assert(WM_SERVERLOG == TServerErrorClass::kServerLogMessage);

namespace {

// OnServerLog deletes from the top while there are more than this many lines, then adds one, so
// the memo holds at most 501 lines: at 500 nothing is deleted and the add makes 501; at 501 one is
// deleted, then one is added.
constexpr int kLogLines = 500;

// Empty when /proc/self/exe cannot be read.
std::string ProgramPath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

// Replaces the last extension, or adds one when there is none: "/opt/q/dev.cfg" with ".ini" gives
// "/opt/q/dev.ini".
std::string ReplaceExtension(const std::string& path, const char* ext) {
    return std::filesystem::path(path).replace_extension(ext).string();
}

void ReportRemote(const char* what, const std::exception& e) {
    framework::Report(framework::kErrReported, what + std::string(e.what()));
}

// The slot belongs to this process only while it holds our pid, so a server that never took the
// slot, or lost it, leaves it alone.
bool SlotIsOurs() {
    return Intercom != nullptr && Intercom->IsOpen() &&
           Intercom->ServerData.GetProcessId() == static_cast<int32_t>(getpid());
}

// Set when the remote access server was stopped with a session still running.
bool RemoteSessionLeft = false;
// Set by EndForFailedStart; the timer does nothing while it is set, and StartFailed hands it to
// main, which then returns 1.
bool StartFailure = false;

// A thread that was started and has not returned.
bool AnyThreadRunning(const framework::TThreadsList* list) {
    // No list means no thread can be running.
    if (list == nullptr) return false;
    for (int32_t i = 0; i < list->Count(); ++i) {
        const framework::TDeviceThread* t = list->Thread(i);
        // A thread that never started or has already returned does not count; empty entries are
        // skipped.
        if (t != nullptr && t->Started() && !t->Finished()) return true;
    }
    return false;
}

} // namespace

// The low seven bits index twelve texts. For example, 0x85 masks to 5 and gives the sixth text;
// any value from 12 to 127 gives an empty string, which RefreshState takes as leaving the shown
// state unchanged.
std::string ModuleStateText(uint8_t state) {
    static const char* const kTexts[] = {
        "Неизвестно",          "Инициализация",          "В работе",
        "Остановлен",          "1: Начало цикла",        "2: Обработка команд",
        "3: Передача команд",  "4: Динам. теги",         "5: Чтение параметров",
        "6: Обработка ошибок", "7: Конец цикла потока.", "8: Завершение потока."};
    const uint8_t s = state & 0x7F;
    return s < std::size(kTexts) ? Cp(kTexts[s]) : std::string();
}

// Zeroing pid, window and run flag lets the next server's IsServerRunning see no server; false,
// and nothing written, when the slot is not ours.
bool ClearOwnSlot() {
    if (!SlotIsOurs()) return false;
    Intercom->ServerData.SetProcessId(0);
    Intercom->ServerData.SetWindow(0);
    Intercom->ServerData.SetRunFlag(0);
    return true;
}

bool SetOwnRunFlag(uint8_t flag) {
    if (!SlotIsOurs()) return false;
    Intercom->ServerData.SetRunFlag(flag);
    return true;
}

// The lambda reads ThreadsList each time it is called, so the session sees the list that
// OnCreateWindow makes after the session's owner has been constructed.
TRemoteAccess::TRemoteAccess() : Session(Log, Busy, [] { return ThreadsList; }) {}

// The controls are constructed with their parents first. In the body, OnCreateWindow runs last
// because it needs the window's handle and the timer handler that ConnectHandlers installs.
TServerWindow::TServerWindow()
    : PageControl(this), StateTabSheet(PageControl, Cp("Состояние")),
      DevicesTabSheet(PageControl, Cp("Устройства")), LogTabSheet(PageControl, Cp("Журнал")),
      RemoteAccessTabSheet(PageControl, Cp("Удаленный доступ")),
      StateGroupBox(&StateTabSheet, " Ostrolinka "),
      LogoLabel(&StateGroupBox, Cp("Сервер обслуживания абстрактного протокола.")),
      DmlNameEdit(&StateGroupBox), DmlStateEdit(&StateGroupBox), DmlTagCounterEdit(&StateGroupBox),
      DmlTransactionIdEdit(&StateGroupBox), ConfigFileNameEdit(&StateTabSheet),
      DeviceCountEdit(&StateTabSheet), ThreadCountEdit(&StateTabSheet),
      ServerTransactionIdEdit(&StateTabSheet), PIDEdit(&StateTabSheet), WindowHandleEdit(&StateTabSheet),
      TerminalIdEdit(&StateTabSheet), RemoteTerminalIdEdit(&StateTabSheet),
      CommandsTerminalIdEdit(&StateTabSheet), RequestTimeOutEdit(&DevicesTabSheet),
      RequestCycleEdit(&DevicesTabSheet), LinkStateEdit(&DevicesTabSheet),
      DeviceListComboBox(&DevicesTabSheet), DevicePageControl(&DevicesTabSheet),
      RequestsTabSheet(DevicePageControl, Cp("Запросы")), CommandsTabSheet(DevicePageControl, Cp("Команды")),
      StatisticsTabSheet(DevicePageControl, Cp("Статистика")), RequestsMemo(&RequestsTabSheet),
      CommandsMemo(&CommandsTabSheet), LogMemo(&LogTabSheet), RemoteAccessMemo(&RemoteAccessTabSheet),
      LockTerminalChkBox(&DevicesTabSheet, Cp("Блокировка терминалов ")),
      ClearLogBitBtn(&LogTabSheet, Cp("Очистить")),
      SaveRemoteTerminalBitBtn(&RemoteAccessTabSheet, Cp("Сохранить...")), OkBitBtn(this, Cp("Скрыть")),
      ReloadBitBtn(this, Cp("Выгрузить")) {
    SetClientSize(600, 460);
    LayOutStatePage();
    LayOutOtherPages();
    MakeViewsReadOnly();
    ConnectHandlers();
    OnCreateWindow();
}

void TServerWindow::LayOutStatePage() {
    PageControl.SetBounds(4, 4, 592, 414);
    StateGroupBox.SetBounds(6, 6, 574, 150);
    LogoLabel.SetBounds(10, 20, 554, 20);
    // PlaceEdit puts each edit in a two-column grid with its own caption label.
    PlaceEdit(DmlNameEdit, StateGroupBox, Cp("Модуль:"), 0, 0);
    PlaceEdit(DmlStateEdit, StateGroupBox, Cp("Состояние:"), 0, 1);
    PlaceEdit(DmlTagCounterEdit, StateGroupBox, Cp("Теги:"), 1, 0);
    PlaceEdit(DmlTransactionIdEdit, StateGroupBox, Cp("Транзакция:"), 1, 1);
    ConfigFileNameEdit.SetBounds(10, 166, 564, 24);
    PlaceEdit(DeviceCountEdit, StateTabSheet, Cp("Устройства:"), 0, 6);
    PlaceEdit(ThreadCountEdit, StateTabSheet, Cp("Потоки:"), 0, 7);
    PlaceEdit(ServerTransactionIdEdit, StateTabSheet, Cp("Транзакция:"), 0, 8);
    PlaceEdit(PIDEdit, StateTabSheet, "PID:", 1, 6);
    PlaceEdit(WindowHandleEdit, StateTabSheet, Cp("Окно:"), 1, 7);
    PlaceEdit(TerminalIdEdit, StateTabSheet, Cp("Запросы:"), 1, 8);
    PlaceEdit(CommandsTerminalIdEdit, StateTabSheet, Cp("Команды:"), 1, 9);
    PlaceEdit(RemoteTerminalIdEdit, StateTabSheet, Cp("Удаленный:"), 1, 10);
}

// The devices, log and remote-access pages and the window's own buttons.
void TServerWindow::LayOutOtherPages() {
    DeviceListComboBox.SetBounds(6, 6, 300, 24);
    LockTerminalChkBox.SetBounds(320, 6, 260, 24);
    RequestCycleEdit.SetBounds(6, 36, 180, 24);
    RequestTimeOutEdit.SetBounds(194, 36, 180, 24);
    LinkStateEdit.SetBounds(382, 36, 198, 24);
    // Dashes are shown until the first request trace arrives through OnTerminalUpdate.
    LinkStateEdit.SetText("-------");
    DevicePageControl.SetBounds(6, 66, 574, 310);
    for (ui::TMemo* memo : {&RequestsMemo, &CommandsMemo})
        memo->SetBounds(2, 2, 564, 276);
    LogMemo.SetBounds(6, 6, 574, 336);
    ClearLogBitBtn.SetBounds(480, 348, 100, 28);
    RemoteAccessMemo.SetBounds(6, 6, 574, 336);
    SaveRemoteTerminalBitBtn.SetBounds(480, 348, 100, 28);
    OkBitBtn.SetBounds(384, 424, 100, 30);
    ReloadBitBtn.SetBounds(492, 424, 100, 30);
    // The two buttons on the log pages keep a silver face of their own.
    styledbuttons::ApplyFormButtonLook({&ClearLogBitBtn, &SaveRemoteTerminalBitBtn}, styledbuttons::clSilver);
    styledbuttons::ApplyFormButtonLook({&OkBitBtn, &ReloadBitBtn});
}

void TServerWindow::MakeViewsReadOnly() {
    for (ui::TMemo* memo : {&RequestsMemo, &CommandsMemo, &LogMemo, &RemoteAccessMemo}) {
        memo->SetReadOnly(true);
        memo->SetWordWrap(false);
    }
    for (ui::TEdit* edit : {&DmlNameEdit, &DmlStateEdit, &DmlTagCounterEdit, &DmlTransactionIdEdit,
                            &ConfigFileNameEdit, &DeviceCountEdit, &ThreadCountEdit, &ServerTransactionIdEdit,
                            &PIDEdit, &WindowHandleEdit, &TerminalIdEdit, &RemoteTerminalIdEdit,
                            &CommandsTerminalIdEdit, &RequestTimeOutEdit, &RequestCycleEdit, &LinkStateEdit})
        edit->SetReadOnly(true);
    // While this box is checked OnTerminalUpdate ignores traces, so the request and command views
    // start frozen until the user unchecks it.
    LockTerminalChkBox.SetChecked(true);
}

void TServerWindow::ConnectHandlers() {
    // The timer stays off until the end of OnCreateWindow enables it.
    GeneralTimer.SetInterval(1000);
    GeneralTimer.OnTimer = [this] { OnGeneralTimer(); };
    DeviceListComboBox.OnChange = [this] { OnRequestSelectDevice(); };
    OkBitBtn.OnClick = [this] {
        try {
            Hide();
        } catch (...) {
        }
    };
    // Close goes through OnCloseQuery, which sets ServerClosing before the window is destroyed.
    ReloadBitBtn.OnClick = [this] { Close(); };
    ClearLogBitBtn.OnClick = [this] { LogMemo.Lines().Clear(); };
    SaveRemoteTerminalBitBtn.OnClick = [this] { SaveRemoteLog(); };
    PopupMenu.Add(Cp("Сохранить в файл..."), [this] { SaveRequests(); });
    RequestsMemo.SetPopupMenu(&PopupMenu);
    SaveDialog.Title = Cp("Сохранить как...");
    // Closing is always allowed. ServerClosing is set first so that Deliver stops sending
    // synchronously to a window that may already be inside its destruction, and the timer stops
    // acting.
    OnCloseQuery = [](bool& canClose) {
        canClose = true;
        framework::ServerClosing.store(true);
    };
}

// OnDestroyWindow is guarded by destroyed_, so this call does nothing if it has already run.
TServerWindow::~TServerWindow() {
    OnDestroyWindow();
}

// ThreadsList stays non-null only when OnDestroyWindow did not free it, that is, when a thread or
// a remote session was still running. Main then exits without running destructors.
bool TServerWindow::ThreadsLeftRunning() {
    return ThreadsList != nullptr || RemoteSessionLeft;
}

bool TServerWindow::StartFailed() {
    return StartFailure;
}

// Posting WM_CLOSE instead of closing directly lets the close run from the message loop. When the
// failure happens in OnCreateWindow, that call is still inside the constructor and the loop has
// not started yet.
void TServerWindow::EndForFailedStart(const std::string& why) {
    StartFailure = true;
    // Building or reporting the line may throw; the fallback is a fixed line that needs no
    // allocation.
    try {
        const std::string line = why + "; the server ends.";
        framework::Report(framework::kErrReported, line);
        std::fprintf(stderr, "Quillary.srv: %s\n", line.c_str());
    } catch (...) {
        std::fputs("Quillary.srv: start-up failed; the server ends.\n", stderr);
    }
    platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
}

bool TServerWindow::RemoteAccessEnabled() {
    // All three must hold: a driver exists, it supports remote access, and the shared flag enables
    // it.
    return framework::Driver && framework::Driver->SupportsRemoteAccess() && framework::RAPEnabled.load();
}

// Column 0 or 1 gives left 10 or 300, and row r gives top 46 + 26·r. For column 1, row 7 the label
// goes at (300, 231) and the edit at (404, 228). captions_ owns the labels so they live as long as
// the window.
void TServerWindow::PlaceEdit(ui::TEdit& edit, ui::TControl& parent, const std::string& caption, int column,
                              int row) {
    const int left = 10 + column * 290;
    const int top = 46 + row * 26;
    auto label = std::make_unique<ui::TLabel>(&parent, caption);
    label->SetBounds(left, top + 3, 100, 20);
    captions_.push_back(std::move(label));
    edit.SetBounds(left + 104, top, 170, 24);
}

void TServerWindow::OnCreateWindow() {
    // Without an exchange area there is nothing to serve: the process exits with 100 and gives up
    // its shared names.
    if (Intercom == nullptr) platform::ExitReleasingNames(100);
    StartFailure = false;
    image_.reset();
    remote_.reset();
    // This default port is replaced below by the configured one when remote access is enabled.
    RemoteAccessServer.DefaultPort = 6024;
    try {
        if (framework::Driver) SetCaption(framework::Driver->GetCaption());
        LogoLabel.SetCaption(Intercom->OstrolinkaInfo.GetName());
        ui::Application().SetTitle(Caption());

        framework::MonitorWindowHandle.store(Handle());
        framework::ServerClosing.store(false);
        // The error object has to exist before InitDriver, which reports through it.
        framework::ErrorObj = new TServerErrorClass(Handle());

        Intercom->ServerData.SetProcessId(static_cast<int32_t>(getpid()));
        Intercom->ServerData.SetWindow(static_cast<int32_t>(Handle()));
        // The slot is claimed and published before the pause and the driver's start-up.
        Intercom->ServerData.SetRunFlag(1);

        // The value only switches the pause on; its length is fixed.
        if (framework::IniReadInteger(ReplaceExtension(CfgPath, ".ini"), "server", "delay_on_start", 3000) >
            0)
            platform::Sleep(3000);

        // A driver that fails to initialize or load its configuration is only reported; start-up
        // goes on.
        InitDriver();
        framework::ErrorObj->Enabled = !framework::ErrorMngrDisabled.load();

        framework::VariableIndex = new framework::TVariableIndex();
        framework::VariableIndex->Build();

        if (framework::Driver) {
            // The list is a raw global owned by hand: it is freed in OnDestroyWindow only when no
            // device thread still runs. The threads are made here but started by the timer.
            ThreadsList = framework::Driver->CreateThreadsList().release();
            ThreadsList->CreateThreads(framework::Driver->DeviceList.get(), framework::ThreadOnPort.load());
        }

        FillDeviceChoice();
        RefreshState();

        // The Modbus driver never switches remote access on; the page only shows where it is.
        if (RemoteAccessEnabled()) {
            // Remote access listens on every interface at the configured port.
            RemoteAccessServer.Bindings = {{"0.0.0.0", framework::RAPPort.load()}};
            RemoteAccessServer.DefaultPort = framework::RAPPort.load();
        } else {
            RemoteAccessTabSheet.SetTabVisible(false);
        }

        // The remote-access object is made even when remote access is off; it is then never
        // activated.
        remote_ = std::make_unique<TRemoteAccess>();
        remote_->Session.Attach(RemoteAccessServer);

        // Without a tray icon, whose double-click WndProc answers with Show, the window is shown
        // at once.
        if (!CreateStatusIcon(Caption())) {
            framework::ErrorObj->WriteMessage(framework::kErrIcon,
                                              Cp("Ошибка загрузки пиктограммы главного окна."));
            Show();
        }
    } catch (const std::bad_alloc&) {
        // Polling nothing, the server would only keep the module from starting one that can.
        EndForFailedStart("Server start-up failed: out of memory");
    } catch (const std::exception& e) {
        EndForFailedStart(std::string("Server start-up failed: ") + e.what());
    } catch (...) {
        EndForFailedStart("Server start-up failed");
    }
    // The timer is enabled even after a failed start; it then returns at once because StartFailure
    // is set.
    GeneralTimer.SetEnabled(true);
}

void TServerWindow::InitDriver() {
    if (framework::Driver && !framework::Driver->Init(false, CfgPath))
        framework::ErrorObj->WriteMessage(framework::kErrNone,
                                          Cp("Ошибка инициализации специализированных данных."));
    if (framework::Driver) {
        // The module reports the same line from its own load.
        if (const framework::TConfigLoad load = framework::Driver->LoadConfig(CfgPath); !load)
            framework::ErrorObj->WriteMessage(framework::kErrNone, load.Message(CfgPath));
    }
}

// The icon is read from the program's path with ".ico" as its extension. It stays empty when the
// file is missing or will not load, and then no tray icon is made.
bool TServerWindow::CreateStatusIcon(const std::string& tip) {
    ui::TIcon icon;
    const std::string iconFile = ReplaceExtension(ProgramPath(), ".ico");
    std::error_code ec;
    if (std::filesystem::exists(iconFile, ec)) {
        image_ = std::make_unique<ui::TIcon>();
        if (image_->LoadFromFile(iconFile)) {
            icon = *image_;
            ui::Application().SetIcon(icon);
        }
    }
    if (icon.Empty()) return false;
    // The icon id 1 and WM_TRAYNOTIFY are the values WndProc checks on a tray double-click.
    trayIcon_ = std::make_unique<ui::TTrayIcon>(Handle(), 1, WM_TRAYNOTIFY);
    if (!trayIcon_->Add(icon, tip)) {
        trayIcon_.reset();
        return false;
    }
    return true;
}

void TServerWindow::DeleteStatusIcon() {
    if (trayIcon_) trayIcon_->Remove();
    trayIcon_.reset();
    image_.reset();
}

void TServerWindow::RefreshState() {
    if (Intercom == nullptr) return;
    auto& info = Intercom->OstrolinkaInfo;
    auto& slot = Intercom->ServerData;
    DmlNameEdit.SetText(info.GetName());
    const std::string state = ModuleStateText(info.GetState());
    // An empty text keeps the state shown last.
    if (!state.empty()) DmlStateEdit.SetText(state);
    DmlTagCounterEdit.SetText(platform::IntToStr(Intercom->DMLVariablesList.GetCount()));
    DmlTransactionIdEdit.SetText(platform::IntToStr(info.GetTransactionId()));
    ConfigFileNameEdit.SetText(CfgPath);
    DeviceCountEdit.SetText(
        platform::IntToStr(framework::Driver ? framework::Driver->DeviceList->Count() : 0));
    ThreadCountEdit.SetText(platform::IntToStr(ThreadsList ? ThreadsList->Count() : 0));
    ServerTransactionIdEdit.SetText(platform::IntToStr(slot.GetTransactionId()));
    PIDEdit.SetText(platform::IntToStr(slot.GetProcessId()));
    WindowHandleEdit.SetText(platform::IntToStr(slot.GetWindow()));
    TerminalIdEdit.SetText(platform::IntToStr(Intercom->RequestTerminal.GetCounter()));
    RemoteTerminalIdEdit.SetText(platform::IntToStr(Intercom->RemoteTerminal.GetCounter()));
    CommandsTerminalIdEdit.SetText(platform::IntToStr(Intercom->CommandsTerminal.GetCounter()));
}

// A device without an object gets an empty entry. The first device is selected when there is any;
// otherwise the index is -1, which OnRequestSelectDevice publishes.
void TServerWindow::FillDeviceChoice() {
    DeviceListComboBox.ClearItems();
    framework::TDeviceList* list = framework::Driver ? framework::Driver->DeviceList.get() : nullptr;
    for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        const framework::TDevice* device = list->Device(i);
        DeviceListComboBox.AddItem(device ? device->DeviceName : std::string());
    }
    DeviceListComboBox.SetEnabled(DeviceListComboBox.ItemCount() > 0);
    DeviceListComboBox.SetItemIndex(DeviceListComboBox.ItemCount() > 0 ? 0 : -1);
    OnRequestSelectDevice();
}

void TServerWindow::OnRequestSelectDevice() {
    framework::SelectedDeviceIndex.store(DeviceListComboBox.ItemIndex());
}

// Does nothing while closing or after a failed start.
void TServerWindow::OnGeneralTimer() {
    if (Intercom == nullptr || framework::ServerClosing.load() || StartFailure) return;
    RefreshState();
    auto& slot = Intercom->ServerData;
    const uint8_t runFlag = slot.GetRunFlag();
    const bool remote = RemoteAccessEnabled();
    const bool running = ThreadsList && ThreadsList->Running.load();
    // Starts the threads while the start is pending, or when the module has set the run flag back
    // to 1 and the threads are not running. A positive ResumeAll error is an errno, which strerror
    // names; any other nonzero value means no thread.
    if (StartPending.load() || (runFlag == 1 && !running)) {
        if (ThreadsList) {
            int error = 0;
            try {
                error = ThreadsList->ResumeAll();
            } catch (const std::bad_alloc&) {
                error = ENOMEM;
            }
            if (error != 0) {
                EndForFailedStart("Device threads could not be started: " +
                                  (error > 0 ? std::string(std::strerror(error)) : std::string("no thread")));
                return;
            }
        }
        StartPending = false;
        if (remote) {
            try {
                RemoteAccessServer.Activate();
            } catch (const std::exception& e) {
                ReportRemote("Remote access activating exception: ", e);
            }
        }
    }
    // A run flag of 0 while the threads run means the module asked for a stop: sessions end first,
    // then the threads, then the window closes.
    if (runFlag == 0 && ThreadsList && ThreadsList->Running.load()) {
        if (remote) {
            try {
                RemoteSessionLeft = !RemoteAccessServer.Deactivate() || RemoteSessionLeft;
            } catch (const std::exception& e) {
                ReportRemote("Remote access deactivating exception: ", e);
            }
        }
        ThreadsList->TerminateAll();
        // Posted, so that the close runs after this handler has returned.
        platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
    }
    // The slot's transaction id is advanced on every tick that gets this far.
    slot.SetTransactionId(NextServerTransactionId(slot.GetTransactionId()));
    // The remote log is copied into the memo only while a session is busy, and only when the text
    // differs.
    if (remote_ && remote_->Busy.load()) {
        const std::string text = remote_->Log.GetText();
        if (!platform::SameText(text, RemoteAccessMemo.Text())) RemoteAccessMemo.SetText(text);
    }
    const int32_t host = Intercom->OstrolinkaInfo.GetHostWindow();
    // A host window that is unset or no longer exists ends the server: the timer stops and the
    // window closes.
    if (host == 0 || !platform::IsWindow(static_cast<platform::HWND>(host))) {
        GeneralTimer.SetEnabled(false);
        Close();
    }
}

void TServerWindow::OnDestroyWindow() {
    if (destroyed_) return;
    destroyed_ = true;
    // From here on no thread sends to this window: it may be gone before their send is served.
    framework::ServerClosing.store(true);
    // With the handle cleared, nothing is addressed to this window any more.
    framework::MonitorWindowHandle.store(0);
    try {
        GeneralTimer.SetEnabled(false);
        // Each caption is repainted at once because the steps between them can block for a while.
        LogoLabel.SetFontSize(12);
        LogoLabel.SetCaption("Timer stopping");
        LogoLabel.Repaint();
        LogoLabel.SetCaption("Device request stopping.");
        LogoLabel.Repaint();
        // Sessions first: one may hold a device thread parked.
        RemoteSessionLeft = !RemoteAccessServer.Deactivate() || RemoteSessionLeft;
        // Device threads are terminated only after the sessions, since a session may hold one of
        // them parked.
        if (ThreadsList) ThreadsList->TerminateAll();
        LogoLabel.SetCaption("Server stopped.");
        LogoLabel.Repaint();
        // Written only if the slot is still ours.
        SetOwnRunFlag(0);
        if (RemoteSessionLeft) {
            // A session that did not end uses the remote log, the thread list and the error object:
            // they stay, and the program leaves without freeing them.
            (void)remote_.release();
            framework::Report(framework::kErrReported,
                              "A remote session did not stop; the server leaves it running.");
        }
        // Shared objects are freed only when no device thread runs and no session was left behind.
        // Otherwise ThreadsList stays set, ThreadsLeftRunning reports it, and main exits without
        // freeing anything.
        if (AnyThreadRunning(ThreadsList)) {
            // What a stuck thread may still touch stays: the program leaves without freeing it.
            framework::Report(framework::kErrReported,
                              "A device thread did not stop; the server leaves it running.");
        } else if (!RemoteSessionLeft) {
            delete ThreadsList;
            ThreadsList = nullptr;
            delete framework::VariableIndex;
            framework::VariableIndex = nullptr;
            delete framework::ErrorObj;
            framework::ErrorObj = nullptr;
        }
        // Null here when a remaining session took ownership through release above.
        remote_.reset();
    } catch (...) {
    }
    // Outside the try, so the tray icon is removed even when a step above threw.
    DeleteStatusIcon();
}

platform::LRESULT TServerWindow::WndProc(platform::UINT msg, platform::WPARAM wParam,
                                         platform::LPARAM lParam) {
    switch (msg) {
    case WM_SERVERLOG:
        // lParam points to the sender's string, which lives only while its SendMessageTimeout
        // waits; OnServerLog copies it before returning.
        OnServerLog(wParam, reinterpret_cast<const char*>(lParam));
        return 0;
    case framework::WM_TERMINALUPDATE:
        OnTerminalUpdate(wParam);
        return 0;
    case WM_TRAYNOTIFY:
        // Only a left double-click on this window's icon (id 1) shows the window.
        if (wParam == 1 && lParam == ui::WM_LBUTTONDBLCLK) {
            try {
                Show();
            } catch (...) {
            }
        }
        return 0;
    default:
        return TForm::WndProc(msg, wParam, lParam);
    }
}

void TServerWindow::OnServerLog(platform::WPARAM code, const char* text) {
    // Lines arriving while the window is hidden or being destroyed are dropped here; they remain
    // in the area's error list.
    if (!Visible() || destroyed_) return;
    const std::string line = "(" + platform::IntToStr(static_cast<int32_t>(code)) + ") " + (text ? text : "");
    auto& lines = LogMemo.Lines();
    while (lines.Count() > kLogLines)
        lines.Delete(0);
    lines.Add(line);
}

void TServerWindow::OnTerminalUpdate(platform::WPARAM kind) {
    if (!Visible() || framework::ServerClosing.load() || LockTerminalChkBox.Checked()) return;
    const framework::TTraceTexts traces = framework::GetTraceTexts();
    // Kind 0 updates the request trace and its three fields, kind 1 the command trace; other kinds
    // are ignored. Each memo is reset only when its text changed.
    if (kind == 0) {
        if (traces.RequestTrace != RequestsMemo.Text()) RequestsMemo.SetText(traces.RequestTrace);
        RequestCycleEdit.SetText(traces.CycleText);
        RequestTimeOutEdit.SetText(traces.ResponseTimeText);
        LinkStateEdit.SetText(traces.LinkText);
    } else if (kind == 1) {
        if (traces.CommandTrace != CommandsMemo.Text()) CommandsMemo.SetText(traces.CommandTrace);
    }
}

void TServerWindow::SaveRequests() {
    // Runs only while the devices page, index 1, is active; the menu belongs to the requests memo
    // on that page.
    if (PageControl.ActivePageIndex() != 1) return;
    try {
        if (SaveDialog.Execute()) RequestsMemo.Lines().SaveToFile(SaveDialog.FileName);
    } catch (...) {
    }
}

void TServerWindow::SaveRemoteLog() {
    try {
        // A blank name or a failed write only makes SaveLogToFile return false, which is ignored
        // here.
        if (remote_ && SaveDialog.Execute()) SaveLogToFile(remote_->Log, SaveDialog.FileName);
    } catch (...) {
    }
}

} // namespace server
