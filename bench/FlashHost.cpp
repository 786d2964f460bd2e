// Plays one movie in the Flash control the way the game window sets it up, and prints
// "first-call" when the movie's first FlashCall arrives. Started by bench_flash_start.
//   bench_flash_host URL
#include "flash/ShockwaveFlash.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_flash_host URL\n");
        return 2;
    }
    CShockwaveFlash flash;
    flash.resize(1000, 600);
    // As the game window: its fonts before the load, which starts making the face.
    flash.SetDeviceFonts(true);
    flash.LoadMovie(0, QString::fromLocal8Bit(argv[1]));
    flash.SetBackgroundColor(0);
    flash.SetBGColor("000000");
    flash.SetVariable("$AllowScriptAccess", "*");
    flash.show();
    bool first = true;
    QObject::connect(&flash, &CShockwaveFlash::FlashCall, [&first] {
        if (!first)
            return;
        first = false;
        std::printf("first-call\n");
        std::fflush(stdout);
    });
    return app.exec();
}
