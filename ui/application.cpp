#include "ui/application.h"

#include "platform/messages.h"
#include "platform/text.h"
#include "ui/form.h"
#include "ui/icon.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QtDebug>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

namespace ui {
namespace {

// The longest one call of the loop hook spends on Qt's events before the wait checks again.
constexpr int kLoopSliceMs = 5;

// One wake per batch: the hook posts a pump event only when none is pending.
struct Pump {
    QObject* target = nullptr; // lives on the application thread
    std::atomic<bool> pending{false};
    QMetaObject::Connection appGone;
    // Takes out what the platform library and Qt hold of this code: at the application's end (a later
    // application installs the pump anew), and at unload or exit, since both outlive this code.
    void Unhook();
    ~Pump() { Unhook(); }
};

Pump& ThePump() {
    static Pump pump;
    return pump;
}

void PumpMessages() {
    ThePump().pending.store(false, std::memory_order_release);
    try {
        platform::ProcessMessages();
    } catch (...) {
        HandlerRaised();
    }
}

void Wake() {
    Pump& pump = ThePump();
    if (pump.pending.exchange(true, std::memory_order_acq_rel)) return;
    try {
        QMetaObject::invokeMethod(pump.target, &PumpMessages, Qt::QueuedConnection);
    } catch (...) {
        // No pump event was queued (memory ran out): the next wake must post one.
        pump.pending.store(false, std::memory_order_release);
        throw;
    }
}

// A wait of the platform layer on this thread (for a thread, a lock) keeps Qt's timers and windows
// going: the host's whole GUI would stand still otherwise.
void ServeLoop() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, kLoopSliceMs);
}

void Pump::Unhook() {
    if (target == nullptr) return;
    // Unloading may run on any thread: the hooks are taken out wherever they are.
    platform::RemoveHook(Wake);
    platform::RemoveHook(ServeLoop);
    QObject::disconnect(appGone);
    // A queued pump event would call code that is gone.
    QCoreApplication::removePostedEvents(target, QEvent::MetaCall);
    pending.store(false, std::memory_order_release);
    QObject* const gone = std::exchange(target, nullptr);
    if (gone->thread() == QThread::currentThread()) {
        delete gone;
        return;
    }
    try {
        gone->deleteLater();
    } catch (...) {
        // Without memory to post its deletion the object stays; nothing calls into it.
    }
}

void InstallPump() {
    Pump& pump = ThePump();
    if (pump.target != nullptr || QThread::currentThread() != qApp->thread()) return;
    pump.target = new QObject();
    platform::SetThreadWakeHook(Wake);
    platform::SetThreadLoopHook(ServeLoop);
    // Whatever was queued before the hook existed.
    Wake();
    pump.appGone = QObject::connect(qApp, &QObject::destroyed, [] { ThePump().Unhook(); });
}

} // namespace

void EnsureApplication() {
    if (QApplication::instance() == nullptr) {
        const char* platformName = std::getenv("QT_QPA_PLATFORM");
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((platformName == nullptr || *platformName == '\0') && (display == nullptr || *display == '\0') &&
            (wayland == nullptr || *wayland == '\0')) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        // QApplication keeps references to both for its whole life, which may outlast this module.
        auto* argc = new int(1);
        auto** argv = new char* [2] { program_invocation_name, nullptr };
        auto* app = new QApplication(*argc, argv);
        app->setQuitOnLastWindowClosed(false);
    }
    InstallPump();
}

bool OnApplicationThread() {
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets live on the application's thread only.
    return app == nullptr ||
           (qobject_cast<QApplication*>(app) != nullptr && app->thread() == QThread::currentThread());
}

void RunHandler(const std::function<void()>& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (...) {
        HandlerRaised();
    }
}

namespace {
std::atomic<TApplication*> TheApplication{nullptr};
} // namespace

TApplication& Application() {
    static TApplication* application = TheApplication = new TApplication();
    return *application;
}

TApplication* ExistingApplication() {
    return TheApplication.load();
}

void TApplication::SetIcon(const TIcon& icon) {
    EnsureApplication();
    QApplication::setWindowIcon(icon.QtIcon());
}

void TApplication::Run(TForm& mainForm) {
    EnsureApplication();
    mainForm_ = &mainForm;
    if (!terminated_) QApplication::exec();
    // The loop has ended: a later Run starts afresh.
    mainForm_ = nullptr;
    terminated_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    // Leaves every loop of the thread, modal ones too.
    if (QApplication::instance() != nullptr) QApplication::exit(0);
}

void TApplication::ForgetForm(TForm* form) {
    if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::ProcessMessages() {
    EnsureApplication();
    QApplication::processEvents();
    PumpMessages();
}

QString ToQt(const std::string& cp1251) {
    return QString::fromStdString(platform::Utf8FromCp1251(cp1251));
}

std::string FromQt(const QString& text) {
    return platform::Cp1251FromUtf8(text.toStdString());
}

} // namespace ui

#if defined(__SANITIZE_ADDRESS__)
// The font configuration library keeps its caches to the end of the process; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
