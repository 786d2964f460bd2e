// A game that draws with Stage3D, in the game window: on this machine's default path (the
// runtime's canvas renderer, no GPU driver) it cannot have a context, and the player is told
// once; with the game's version file asking for Stage3D it draws, on OpenGL in software, in
// a process of its own on a private desktop (OpenGL needs a real X server).
#include "core/AppState.h"
#include "core/Tables.h"
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "game/GameDlg.h"
#include "support/Movies.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "support/XSession.h"
#include "web/EngineSettings.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

std::mutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previousHandler = nullptr;

void KeepLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        std::lock_guard lock(g_logMutex);
        g_log << QString::fromLatin1(context.category ? context.category : "") + u' ' + message;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

int LogLines(const QString &part)
{
    std::lock_guard lock(g_logMutex);
    int n = 0;
    for (const QString &line : g_log)
        n += line.contains(part);
    return n;
}

QString TaggedText(const QJsonValue &tagged)
{
    const QJsonArray t = tagged.toArray();
    return t.at(1).isDouble() ? QString::number(t.at(1).toDouble()) : t.at(1).toString();
}

// The colour the probe clears its back buffer to.
constexpr QRgb kClear = qRgb(204, 51, 102);

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8 &&
           std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class GameWindowStage3d : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_logMutex);
            g_log.clear();
        }
        // Everything the runtime says, so its repeats can be counted.
        QLoggingCategory::setFilterRules(QStringLiteral("torvane.*.debug=true"));
        g_previousHandler = qInstallMessageHandler(KeepLog);
        server.Serve("/game/Stage3DProbe.swf", ReadMovie("Stage3DProbe.swf"), 200, "application/x-shockwave-flash");
        server.Serve("/support/GetUserInfo.swf", ReadMovie("GetUserInfo.swf"), 200, "application/x-shockwave-flash");
        server.Start();
        window = std::make_unique<CVEDadozoDlg>(server.BaseUrl() + "/game/Stage3DProbe.swf",
                                                QStringLiteral(ARGV_DUMP_EXE));
        QObject::connect(window->Flash(), &CShockwaveFlash::FlashCall, [this](const QString &request) {
            const auto call = ParseInvokeRequest(request);
            if (call && call->name == "Stage3DProbe")
                reports << TaggedText(call->arguments.at(0)) + u'|' + TaggedText(call->arguments.at(1));
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        window.reset();
        qInstallMessageHandler(g_previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    // What the launcher's support movie reports on this path: the Stage3D part of the
    // hardware report the game asks for.
    QString SupportMovieReport()
    {
        CShockwaveFlash support;
        QString report;
        QObject::connect(&support, &CShockwaveFlash::FSCommand, [&](const QString &command, const QString &args) {
            if (command == "AddUserData")
                report = args;
        });
        support.LoadMovie(0, server.BaseUrl() + "/support/GetUserInfo.swf");
        WaitFor([&] { return !report.isEmpty(); }, 30000);
        return report;
    }

    bool Reported(const QString &prefix) const
    {
        for (const QString &r : reports)
            if (r.startsWith(prefix))
                return true;
        return false;
    }
    QList<QMessageBox *> Stage3dBoxes() const
    {
        QList<QMessageBox *> boxes;
        for (QMessageBox *box : window->findChildren<QMessageBox *>())
            if (box->text() == GetLauncherText(LauncherText::Stage3dUnavailable))
                boxes << box;
        return boxes;
    }

    TestServer server;
    std::unique_ptr<CVEDadozoDlg> window;
    QStringList reports;
};

}  // namespace

// The runtime answers a Stage3D request on its canvas renderer with an error every frame and
// nothing for the movie: the player hears of it once, the log says why in one line, and the
// runtime's error is not written 60 times a second.
TEST_F(GameWindowStage3d, WithoutWebGlThePlayerIsToldOnceAndTheLogSaysWhyOnce)
{
    if (CurrentEngineSettings().webGl)
        GTEST_SKIP() << "this machine's engine has WebGL";
    ASSERT_TRUE(WaitFor([&] { return Reported("asked|"); }, 60000)) << reports.join(", ").toStdString();
    ASSERT_TRUE(WaitFor([&] { return Stage3dBoxes().size() == 1; }, 20000));
    EXPECT_TRUE(Stage3dBoxes().front()->isVisible());
    // The movie keeps asking every frame; two seconds are over a hundred requests.
    EXPECT_FALSE(WaitFor([&] { return Stage3dBoxes().size() > 1; }, 2000));
    EXPECT_FALSE(Reported("created"));
    EXPECT_EQ(LogLines("torvane.game the game asked for Stage3D"), 1);
    EXPECT_EQ(LogLines("torvane.game the game asked for Stage3D, which this machine cannot give it; the runtime "
                       "draws with its canvas renderer: this machine has no GPU driver, and the game's version file "
                       "does not ask for Stage3D"),
              1);
    const int errors = LogLines("Failed to create Context3d");
    EXPECT_GE(errors, 1);
    EXPECT_LE(errors, 3);

    // A refresh loads the movie again, which asks again: still once per game run.
    window->Flash()->LoadMovie(0, server.BaseUrl() + "/game/Stage3DProbe.swf");
    const int asked = int(reports.filter("asked|").size());
    ASSERT_TRUE(WaitFor([&] { return reports.filter("asked|").size() > asked; }, 60000));
    EXPECT_FALSE(WaitFor([&] { return Stage3dBoxes().size() > 1; }, 2000));
    EXPECT_EQ(LogLines("torvane.game the game asked for Stage3D"), 1);

    EXPECT_TRUE(SupportMovieReport().startsWith("unavailable / ")) << SupportMovieReport().toStdString();
}

// With the game's version file asking for Stage3D, a machine without a GPU driver draws the
// game on OpenGL in software: the movie gets its context, and its back buffer reaches the
// screen.
TEST_F(GameWindowStage3d, AskedForItDrawsOnOpenGlInSoftware)
{
    if (qEnvironmentVariableIsEmpty("TORVANE_TEST_ON_A_DESKTOP") || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "runs on a private desktop, started by Stage3dOnADesktop";
    EXPECT_TRUE(CurrentEngineSettings().webGl);
    EXPECT_TRUE(CurrentEngineSettings().stage3dAsked);
    ASSERT_TRUE(WaitFor([&] { return Reported("created|"); }, 60000)) << reports.join(", ").toStdString();
    EXPECT_TRUE(Reported("created|Dummy Ruffle driver")) << reports.join(", ").toStdString();
    EXPECT_FALSE(Reported("error|"));

    // Around the turning triangle in the middle, the back buffer's colour, on the screen.
    // In the window's own pixels: the window manager places the window where it likes.
    const QRect movie(window->Flash()->mapTo(window.get(), QPoint()), window->Flash()->size());
    // Not the top left: the tray's first balloon may lie over it.
    const QPoint corners[] = {QPoint(movie.left() + 20, movie.bottom() - 20), movie.bottomRight() - QPoint(20, 20),
                              QPoint(movie.right() - 20, movie.center().y())};
    QImage shot;
    const bool cleared = WaitFor(
        [&] {
            shot = window->screen()->grabWindow(window->winId()).toImage();
            for (const QPoint &p : corners)
                if (!Near(shot.pixel(p), kClear))
                    return false;
            return true;
        },
        20000);
    if (!cleared) {
        const QString png = QDir::temp().filePath("torvane-stage3d-failed.png");
        shot.save(png);
        ADD_FAILURE() << "no back buffer at " << corners[0].x() << "," << corners[0].y() << ": " << std::hex
                      << shot.pixel(corners[0]) << "; the screen is in " << png.toStdString();
    }
    EXPECT_FALSE(Near(shot.pixel(movie.center()), kClear)) << "the triangle";
    EXPECT_TRUE(Stage3dBoxes().isEmpty());
    EXPECT_EQ(LogLines("torvane.game the game asked for Stage3D"), 0);

    // The support movie gives up after 3 s; on a machine this busy, OpenGL in software may
    // take longer for its first context: a fresh movie asks again.
    QString report;
    for (int attempt = 0; attempt < 3 && !report.startsWith("Dummy Ruffle driver / "); ++attempt)
        report = SupportMovieReport();
    EXPECT_TRUE(report.startsWith("Dummy Ruffle driver / ")) << report.toStdString();
}

// The game's version file kept from the last check asks for Stage3D; the desktop has no GPU
// driver either way (Xvfb).
TEST(Stage3dOnADesktop, AskedForItDrawsOnOpenGlInSoftware)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString folder = data.filePath("Ostrel/vandor/" + GetAgentCode());
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile version(folder + "/version.txt");
    ASSERT_TRUE(version.open(QIODevice::WriteOnly));
    version.write("[update]\r\nloginweb=http://127.0.0.1:1/login.html\r\nstage3d=1\r\n");
    version.close();
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    RunOnADesktop("GameWindowStage3d.AskedForItDrawsOnOpenGlInSoftware", 120000);
    if (before.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", before);
}
