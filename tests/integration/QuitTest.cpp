// The posted-quit rule. Every test runs in a process of its own (ctest), because a
// posted quit stays posted for the life of the process, as it must.
#include "platform/Quit.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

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
