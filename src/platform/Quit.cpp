#include "platform/Quit.h"

#include "platform/ProfileLock.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
bool g_posted = false;
int g_code = 0;
}  // namespace

void PostQuitMessage(int exitCode)
{
    if (!g_posted) {
        g_posted = true;
        g_code = exitCode;
    }
    MarkProfileLeaving();
    // Posted, not sent: the loop that runs now ends when it next turns. exit() ends
    // every loop on the stack, nested message boxes included.
    if (auto *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(g_code); }, Qt::QueuedConnection);
}

bool IsQuitPosted() { return g_posted; }
int PostedQuitCode() { return g_code; }

int RunModal(QDialog &dialog)
{
    if (g_posted) {
        // Created and closed again at once, as a window whose loop finds the quit
        // message waiting.
        dialog.setResult(-1);
        dialog.hide();
        return -1;
    }
    // A loop of our own rather than QDialog::exec(): a window may leave the screen without
    // ending its run (the boss key), and Qt 6.8 ends exec() however a dialog is hidden (6.4
    // did not). The run ends when the dialog is done (or destroyed), or at a posted quit.
    QPointer<QDialog> alive(&dialog);
    QEventLoop loop;
    bool finished = false;
    const auto finish = [&] {
        finished = true;
        loop.exit();
    };
    QObject::connect(&dialog, &QDialog::finished, &loop, finish);
    QObject::connect(&dialog, &QObject::destroyed, &loop, finish);
    const bool wasShowModal = dialog.testAttribute(Qt::WA_ShowModal);
    dialog.setAttribute(Qt::WA_ShowModal, true);
    dialog.setResult(0);
    dialog.show();
    if (!finished)
        loop.exec(QEventLoop::DialogExec);
    if (!alive)
        return g_posted ? -1 : QDialog::Rejected;
    dialog.setAttribute(Qt::WA_ShowModal, wasShowModal);
    if (g_posted) {
        dialog.hide();
        return -1;
    }
    return dialog.result();
}

namespace {
int g_signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t g_terminationRequested = 0;

void OnSignal(int)
{
    g_terminationRequested = 1;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}
}  // namespace

bool IsTerminationRequested() { return g_terminationRequested != 0; }

void InstallTerminationHandler()
{
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        PostQuitMessage(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
