// The download's figures: speed, sizes and percentage from plain numbers.
#include "update/DownloadFigures.h"

#include <gtest/gtest.h>

#include <climits>

TEST(DownloadFigures, SpeedIsTheAverageInSinglePrecision)
{
    const struct {
        quint32 received, elapsedMs;
        const char *speed;
    } cases[] = {
        {16384, kFirstChunkElapsedMs, "1600.0 KB/S"},  // a first read of 16 KiB over 0.01 s
        {5120, 1000, " 5.0 KB/S"},                      // below 10: padded to four characters
        {512, 1000, " 0.5 KB/S"},
        {0, 10, " 0.0 KB/S"},
        {10240, 1000, "10.0 KB/S"},
        {1048576, 2000, "512.0 KB/S"},
        // Single precision shows: in double these would be 493.7 and 4105.7.
        {85952, 170, "493.8 KB/S"},
        {294293, 70, "4105.6 KB/S"},
        {4294967295u, 1000, "4194304.0 KB/S"},
        {4294967295u, 1, "4194304000.0 KB/S"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ComputeDownloadProgress(c.received, 0, c.elapsedMs, 0).speedText, c.speed)
            << c.received << " in " << c.elapsedMs;
}

TEST(DownloadFigures, SizesAndPercentagesWithALength)
{
    const struct {
        quint32 received, length;
        const char *size;
        int percent;
    } cases[] = {
        {1048576, 2097152, "1024.0 KB / 2048.0 KB", 50},
        {512, 1000, " 0.5 KB /  1.0 KB", 51},
        {16384, 100000, "16.0 KB / 97.7 KB", 16},
        {99999, 100000, "97.7 KB / 97.7 KB", 99},
        {100000, 100000, "97.7 KB / 97.7 KB", 100},
        // Longer than announced: 100 up to just below 1.01 times the length, then past it.
        {100999, 100000, "98.6 KB / 97.7 KB", 100},
        {101000, 100000, "98.6 KB / 97.7 KB", 101},
        {300000, 100000, "293.0 KB / 97.7 KB", 300},
        // The largest 32-bit counts, without overflow of received * 100.
        {4294967295u, 4294967295u, "4194304.0 KB / 4194304.0 KB", 100},
        {4294967294u, 4294967295u, "4194304.0 KB / 4194304.0 KB", 99},
        {42949672u, 4294967295u, "41943.0 KB / 4194304.0 KB", 0},
        {42949673u, 4294967295u, "41943.0 KB / 4194304.0 KB", 1},
        // A percentage beyond int's range stays at its largest value.
        {4294967295u, 1, "4194304.0 KB /  0.0 KB", INT_MAX},
    };
    for (const auto &c : cases) {
        const DownloadProgress p = ComputeDownloadProgress(c.received, c.length, 10, 37);
        EXPECT_EQ(p.sizeText, c.size) << c.received << " of " << c.length;
        EXPECT_EQ(p.percent, c.percent) << c.received << " of " << c.length;
    }
}

TEST(DownloadFigures, WithoutALengthTheSizeIsEmptyAndTheLastPercentageStays)
{
    for (const int last : {0, 42, 100, 250}) {
        const DownloadProgress p = ComputeDownloadProgress(123456, 0, 500, last);
        EXPECT_EQ(p.sizeText, "");
        EXPECT_EQ(p.percent, last);
        EXPECT_EQ(p.speedText, "241.1 KB/S");
    }
}

TEST(DownloadFigures, ElapsedTimeIsTheTickDifferenceButNeverZero)
{
    const struct {
        quint32 now, start, elapsed;
    } cases[] = {
        {1000, 1000, 10}, {1001, 1000, 1}, {5000, 1000, 4000},
        // The 32-bit tick wraps around.
        {5, 4294967291u, 10}, {4, 4294967291u, 9},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NextElapsedMs(c.now, c.start), c.elapsed) << c.now << " - " << c.start;
    EXPECT_EQ(kFirstChunkElapsedMs, 10u);
}
