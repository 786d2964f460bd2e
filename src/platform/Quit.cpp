#include "platform/Quit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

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
    const int result = dialog.exec();
    if (g_posted) {
        dialog.hide();
        return -1;
    }
    return result;
}
