// The posted-quit rule. Every test runs in a process of its own (ctest), because a
// posted quit stays posted for the life of the process, as it must.
#include "app/App.h"
#include "platform/Quit.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(PostQuit, BeforeAWindowRunsItEndsAtOnce)
{
    PostQuitMessage(0);
    QDialog dialog;
    EXPECT_EQ(RunModal(dialog), -1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(IsQuitPosted());
    EXPECT_EQ(PostedQuitCode(), 0);
}

TEST(PostQuit, EndsTheRunningLoopNestedLoopsAndEveryLaterOne)
{
    QDialog first;
    bool boxClosedByQuit = false;
    QTimer::singleShot(0, &first, [&] {
        // A message box open inside the window: the quit ends both loops.
        QTimer::singleShot(50, [] { PostQuitMessage(7); });
        QMessageBox box(QMessageBox::Information, "t", "x", QMessageBox::Ok);
        box.exec();
        boxClosedByQuit = IsQuitPosted();
    });
    EXPECT_EQ(RunModal(first), -1);
    EXPECT_TRUE(boxClosedByQuit);
    EXPECT_FALSE(first.isVisible());

    QDialog later;
    bool laterRan = false;
    QTimer::singleShot(0, &later, [&] { laterRan = true; });
    EXPECT_EQ(RunModal(later), -1);
    EXPECT_FALSE(laterRan);
    // The first code posted is the one the process ends with.
    PostQuitMessage(3);
    EXPECT_EQ(PostedQuitCode(), 7);
}

TEST(PostQuit, WithoutItAWindowEndsWithItsOwnResult)
{
    QDialog dialog;
    QTimer::singleShot(0, &dialog, &QDialog::accept);
    EXPECT_EQ(RunModal(dialog), QDialog::Accepted);
    EXPECT_FALSE(IsQuitPosted());
}

// The launcher's process ends with the first code posted; later posts do not change it. This
// program runs again for each case, and there, like the launcher, posts the first code while
// a window runs and the others after, then ends with what the launcher's main returns.
TEST(PostQuit, TheProcessEndsWithTheFirstCodePosted)
{
    const QString test = QStringLiteral("PostQuit.TheProcessEndsWithTheFirstCodePosted");
    if (const QByteArray posted = qgetenv("TORVANE_TEST_POSTED_CODES"); !posted.isEmpty()) {
        const QList<QByteArray> codes = posted.split(',');
        QDialog window;
        QTimer::singleShot(0, &window, [&] { PostQuitMessage(codes[0].toInt()); });
        RunModal(window);
        for (qsizetype i = 1; i < codes.size(); ++i)
            PostQuitMessage(codes[i].toInt());
        QDialog later;
        RunModal(later);
        QCoreApplication::processEvents();
        std::fflush(nullptr);
        std::_Exit(theApp.ExitInstance());
    }
    const struct {
        const char *posted;
        int exitCode;
    } cases[] = {{"7,3", 7}, {"0,7,9", 0}, {"5", 5}};
    for (const auto &c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TORVANE_TEST_POSTED_CODES", c.posted);
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + test});
        ASSERT_TRUE(run.waitForStarted()) << c.posted;
        if (!run.waitForFinished(30000)) {
            run.kill();
            run.waitForFinished();
            ADD_FAILURE() << c.posted << ": did not end within 30 s";
            continue;
        }
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << c.posted;
        EXPECT_EQ(run.exitCode(), c.exitCode) << c.posted << "\n" << run.readAll().toStdString();
    }
}
