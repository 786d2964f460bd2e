#pragma once
// Tests of a game window of the test's own playing the demo game, served on loopback, in a
// home of its own. The movie tells the server each call it receives from the launcher.
#include "game/GameDlg.h"
#include "support/TempHome.h"
#include "support/TestServer.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

class DemoGameTest : public ::testing::Test {
protected:
    // The title the demo game gives its window once it plays.
    static const QString kTitle;

    void SetUp() override;
    void TearDown() override { window.reset(); }
    // Opens the game window on the demo game (its address ending in `query`), `launcher`
    // standing for the launcher's own file, and waits until the movie plays and has had its
    // first call.
    void OpenPlaying(const QString &launcher = QStringLiteral("/bin/true"), const QString &query = QString());
    // How often, and with which arguments, the movie said it received `call`.
    int Received(const QString &call) const { return int(ReceivedArguments(call).size()); }
    QStringList ReceivedArguments(const QString &call) const;

    TempHome home;
    ScopedEnv env;
    TestServer server;
    std::unique_ptr<CVEDadozoDlg> window;
};
