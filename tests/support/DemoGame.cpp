/*
 * Gives each test a loopback server and a temporary home, then opens the game window on the served
 * movie. The movie reports back through requests to `/game/received`, so the server's request log
 * is the record of what it was called with. Routes are registered before the server starts, and
 * `OpenPlaying` needs both.
 */
#include "support/DemoGame.h"

#include "core/AppState.h"
#include "support/Movies.h"
#include "support/Wait.h"

#include <QRegularExpression>
#include <QTest>

const QString DemoGameTest::kTitle = QStringLiteral("Fandor - demo realm - Lv.50");

void DemoGameTest::SetUp()
{
    env.Set("HOME", home.Path());
    env.Unset("XDG_DATA_HOME");
    AppState().SetUserData(QStringLiteral("S<x>|1"));
    server.Serve("/game/DemoGame.swf", ReadMovie("DemoGame.swf"), 200, "application/x-shockwave-flash");
    server.Http().Get(R"(/game/(started|received))",
                      [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
    server.Start();
}

void DemoGameTest::OpenPlaying(const QString &launcher, const QString &query)
{
    window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/DemoGame.swf" + query, launcher);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(WaitFor([&] { return window->windowTitle() == kTitle; }, 60000));
    ASSERT_TRUE(WaitFor([&] { return Received("GetUserData") == 1; }));
}

QStringList DemoGameTest::ReceivedArguments(const QString &call) const
{
    // The greedy `arg` group runs to the last `&call=`, so `arg=a&call=b&call=Foo` yields
    // `a&call=b` for `Foo`. Line breaks inside an argument match too.
    static const QRegularExpression form(QStringLiteral(R"(^GET /game/received\?arg=(.*)&call=(\w+)$)"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QStringList args;
    for (const std::string &r : server.Requests()) {
        const auto m = form.match(QString::fromStdString(r));
        if (m.hasMatch() && m.captured(2) == call)
            args << m.captured(1);
    }
    return args;
}
