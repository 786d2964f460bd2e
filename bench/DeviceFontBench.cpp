// The game window's Chinese face: its size, and the time to have it on the first start (made
// from the system's font) and on later ones (read back from the launcher's data folder).
//   bench_device_font [runs]   (default 5; medians)
#include "flash/DeviceFonts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto &font = CjkDeviceFont();
    if (!font) {
        std::fprintf(stderr, "bench_device_font: no CJK font (fonts-noto-cjk)\n");
        return 1;
    }
    std::vector<double> cold, warm;
    qsizetype size = 0;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir folder;
        QElapsedTimer t;
        t.start();
        size = CachedDeviceFace(folder.path(), font->face).size();
        cold.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        CachedDeviceFace(folder.path(), font->face);
        warm.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("source      %s face %d, %lld bytes (the whole file)\n", qPrintable(font->face.file), font->face.index,
                static_cast<long long>(QFileInfo(font->face.file).size()));
    std::printf("served      %lld bytes\n", static_cast<long long>(size));
    std::printf("first start %.0f ms (made and kept), median of %d\n", Median(cold), runs);
    std::printf("later start %.0f ms (read back and checked), median of %d\n", Median(warm), runs);
    return 0;
}
