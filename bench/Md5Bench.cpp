// Hashes one large file with CMD5Checksum and with md5sum, and prints both throughputs.
//   bench_md5 [size-in-MiB]   (default 256)
#include "core/Md5.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char **argv)
{
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    {
        const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QByteArray chunk(1 << 20, '\0');
        // A xorshift generator would stay at zero forever if it started there, so the seed has to
        // be nonzero.
        uint32_t x = 2463534242u;
        for (long m = 0; m < mib; ++m) {
            for (int i = 0; i < chunk.size(); ++i) {
                x ^= x << 13; x ^= x >> 17; x ^= x << 5;
                chunk[i] = static_cast<char>(x);
            }
            // A short or failed write ends the program with status 1, so only a file of full size
            // is ever hashed.
            if (::write(fd, chunk.constData(), chunk.size()) != chunk.size())
                return 1;
        }
        ::close(fd);
    }

    // One warm-up read each, so both run from the page cache.
    CMD5Checksum::HashFile(path);
    QProcess::execute("md5sum", {path});

    // The best of three rounds counts, which drops rounds slowed by other work; the huge start
    // values give way in the first round.
    double best = 1e9, bestSum = 1e9;
    QString ours, theirs;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        ours = CMD5Checksum::HashFile(path);
        best = std::min(best, Seconds(t0));

        QProcess md5sum;
        t0 = std::chrono::steady_clock::now();
        // This time includes starting the md5sum process, while CMD5Checksum runs inside this one.
        md5sum.start("md5sum", {path});
        md5sum.waitForFinished(-1);
        bestSum = std::min(bestSum, Seconds(t0));
        // md5sum prints 32 hex digits, then the file name, which is cut off here.
        theirs = QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
    }
    std::printf("file            %ld MiB\n", mib);
    std::printf("CMD5Checksum    %8.1f MiB/s  %s\n", mib / best, qPrintable(ours));
    std::printf("md5sum          %8.1f MiB/s  %s\n", mib / bestSum, qPrintable(theirs));
    std::printf("ratio           %8.2f (goal: at least 1.00)\n", bestSum / best);
    // The exit status tells whether the digests agree; a ratio below the goal still returns 0.
    return ours == theirs ? 0 : 1;
}
