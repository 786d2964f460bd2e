// The input probe movie in a window of its own, for tests that type into it from outside
// (a real input method on a real X server). Plays the movie at argv[1]; writes "ready" once
// the movie has started and its field is focused, then the field's text as a line
// "text:TEXT" each time it changes. A line "clear" on its standard input empties the field;
// it ends when its standard input closes.
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    CShockwaveFlash flash;
    flash.setWindowTitle(QStringLiteral("InputProbeWindow"));
    flash.resize(480, 360);
    flash.show();
    QObject::connect(&flash, &CShockwaveFlash::FlashCall, [&](const QString &request) {
        if (!request.contains(QLatin1String("<string>ready</string>")))
            return;
        flash.activateWindow();
        flash.setFocus();
        std::printf("ready\n");
        std::fflush(stdout);
        auto *poll = new QTimer(&flash);
        auto *last = new QString;
        QObject::connect(poll, &QTimer::timeout, [&flash, last] {
            QString text;
            try {
                text = ExtractStringValue(flash.CallFunction(BuildRequest(QStringLiteral("text"))));
            } catch (const CFlashCallException &) {
                return;
            }
            if (text == *last)
                return;
            *last = text;
            std::printf("text:%s\n", text.toUtf8().constData());
            std::fflush(stdout);
        });
        poll->start(100);
    });
    flash.LoadMovie(0, QString::fromLocal8Bit(argv[1]));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        if (QByteArray(buffer, int(n)).contains("clear")) {
            try {
                flash.CallFunction(BuildRequest(QStringLiteral("setText"), QString()));
            } catch (const CFlashCallException &) {
            }
        }
    });
    return app.exec();
}
