// Plays one movie in the Flash control with one game server named, as the game window sets
// it up, and prints each of the movie's external calls on a line of its own (its socket
// events). Started by bench_sockets.
//   bench_socket_host URL PORT
#include "flash/ShockwaveFlash.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_socket_host URL PORT\n");
        return 2;
    }
    CShockwaveFlash flash;
    flash.resize(1000, 600);
    flash.SetSocketServers({SocketServer{QStringLiteral("127.0.0.1"), quint16(QString(argv[2]).toUInt())}});
    flash.LoadMovie(0, QString::fromLocal8Bit(argv[1]));
    flash.SetBackgroundColor(0);
    flash.SetBGColor("000000");
    flash.SetVariable("$AllowScriptAccess", "*");
    flash.show();
    QObject::connect(&flash, &CShockwaveFlash::FlashCall, [](const QString &request) {
        std::printf("%s\n", qPrintable(QString(request).replace(u'\n', u' ')));
        std::fflush(stdout);
    });
    return app.exec();
}
