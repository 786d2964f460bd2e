// The player's hands on the movie through the Flash control: input methods, keys, the wheel
// and the clipboard, with the real engine, the real runtime and the input probe movie. The
// probe's stage is unscaled at the top left, so its coordinates are the view's.
#include "flash/ExternalCall.h"
#include "flash/ShockwaveFlash.h"
#include "support/DesktopProcesses.h"
#include "support/Movies.h"
#include "support/TestServer.h"
#include "support/Wait.h"
#include "support/WaylandSession.h"
#include "support/XSession.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <variant>
#include <vector>

// Text in failures as text.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
void PrintTo(const QStringList &list, std::ostream *out) { *out << '[' << list.join(u',').toStdString() << ']'; }

namespace {

constexpr int kLoadDeadlineMs = 60000;
constexpr int kDeadlineMs = 10000;

// Where the probe's parts lie, in stage and view coordinates.
const QRect kInputField(20, 20, 300, 26);
const QRect kLinesField(20, 60, 300, 110);
const QRect kCopyButton(20, 200, 120, 40);
const QPoint kBareStage(400, 300);

// The probe movie in a control of its own, and what it reported through "Event".
class Probe {
public:
    Probe(const TestServer &web, const QString &query = QString())
    {
        flash = std::make_unique<CShockwaveFlash>();
        flash->resize(480, 360);
        flash->show();
        QObject::connect(flash.get(), &CShockwaveFlash::FlashCall, [this](const QString &request) {
            const std::optional<InvokeRequest> call = ParseInvokeRequest(request);
            if (!call || call->name != QLatin1String("Event"))
                return;
            QStringList args;
            for (const QJsonValue &arg : call->arguments) {
                const QJsonArray tagged = arg.toArray();
                if (tagged.at(0).toString() == QLatin1String("s") || tagged.at(0).toString() == QLatin1String("n"))
                    args << tagged.at(1).toVariant().toString();
            }
            events << args.join(u' ');
        });
        flash->LoadMovie(0, web.BaseUrl() + QStringLiteral("/movies/InputProbe.swf") + query);
        flash->activateWindow();
        ready = WaitFor([&] { return events.contains(QStringLiteral("ready")); }, kLoadDeadlineMs) &&
                QTest::qWaitForWindowActive(flash.get());
    }

    // The engine's widget that takes the view's input, as the game window forwards keys to it.
    QWidget *Input() const
    {
        QWidget *target = flash.get();
        while (target->focusProxy())
            target = target->focusProxy();
        return target;
    }

    QString Call(const QString &name, const QString &argument = QString()) const
    {
        return flash->CallFunction(argument.isNull() ? BuildRequest(name) : BuildRequest(name, argument));
    }
    QString Text() const { return ExtractStringValue(Call(QStringLiteral("text"))); }
    int ScrollV() const
    {
        const auto m = QRegularExpression(QStringLiteral("<number>(\\d+)</number>")).match(Call("scrollV"));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    // Whether the movie reported `event` since `from`.
    bool Saw(const QString &event, qsizetype from = 0) const { return events.indexOf(event, from) >= 0; }
    bool WaitToSee(const QString &event, qsizetype from = 0) const
    {
        return WaitFor([&] { return Saw(event, from); }, kDeadlineMs);
    }

    void Click(QPoint at) const { QTest::mouseClick(Input(), Qt::LeftButton, Qt::NoModifier, at); }
    void Wheel(QPoint at, int angle) const
    {
        QTest::mouseMove(Input(), at);
        QWheelEvent wheel(at, Input()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Input(), &wheel);
    }

    std::unique_ptr<CShockwaveFlash> flash;
    QStringList events;
    bool ready = false;
};

// Steps of typing: an input method's preedit or commit, keys without one.
struct Preedit {
    QString text;
};
struct Commit {
    QString text;
};
struct Keys {
    QString text;
};
struct Key {
    Qt::Key key;
};
using Step = std::variant<Preedit, Commit, Keys, Key>;

void Send(QWidget *target, const Step &step)
{
    if (const auto *p = std::get_if<Preedit>(&step)) {
        const QList<QInputMethodEvent::Attribute> attributes{
            {QInputMethodEvent::Cursor, int(p->text.size()), 1, QVariant()},
            {QInputMethodEvent::TextFormat, 0, int(p->text.size()), QVariant()},
        };
        QInputMethodEvent event(p->text, attributes);
        QCoreApplication::sendEvent(target, &event);
    } else if (const auto *c = std::get_if<Commit>(&step)) {
        QInputMethodEvent event;
        event.setCommitString(c->text);
        QCoreApplication::sendEvent(target, &event);
    } else if (const auto *k = std::get_if<Keys>(&step)) {
        QTest::keyClicks(target, k->text);
    } else {
        QTest::keyClick(target, std::get<Key>(step).key);
    }
}

class FlashInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        web = std::make_unique<TestServer>();
        web->Serve("/movies/InputProbe.swf", ReadMovie("InputProbe.swf"), 200, "application/x-shockwave-flash");
        web->Start();
        probe = std::make_unique<Probe>(*web);
    }
    static void TearDownTestSuite()
    {
        probe.reset();
        web.reset();
    }
    void SetUp() override { ASSERT_TRUE(probe->ready) << probe->events.join(u',').toStdString(); }

    // The input field emptied and focused, and the engine's input method on it.
    static void FreshField()
    {
        probe->Call(QStringLiteral("setText"), QStringLiteral(""));
        probe->Call(QStringLiteral("focusInput"));
        ASSERT_TRUE(WaitFor([] { return probe->Input()->inputMethodQuery(Qt::ImEnabled).toBool(); }, kDeadlineMs));
    }

    static inline std::unique_ptr<TestServer> web;
    static inline std::unique_ptr<Probe> probe;
};

}  // namespace

// What an input method shows while the player picks never reaches the movie: only what it
// commits does, once and in order. A key typed last goes the same way as the steps before
// it, so once it shows, everything before it has arrived.
TEST_F(FlashInput, OnlyCommittedTextReachesTheField)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"pinyin then a pick",
         {Preedit{"n"}, Preedit{"ni"}, Preedit{"nih"}, Preedit{"niha"}, Preedit{"nihao"}, Commit{"你好"}},
         QStringLiteral("你好")},
        {"a commit alone", {Commit{"中"}}, QStringLiteral("中")},
        {"a cancelled composition", {Preedit{"zh"}, Preedit{"zhong"}, Commit{""}}, QString()},
        {"plain keys", {Keys{"abc"}}, QStringLiteral("abc")},
        {"keys, a pick, a backspace",
         {Keys{"ab"}, Preedit{"w"}, Preedit{"wo"}, Commit{"我"}, Key{Qt::Key_Backspace}},
         QStringLiteral("ab")},
        {"two picks in a row", {Preedit{"zhong"}, Commit{"中"}, Preedit{"guo"}, Commit{"国"}}, QStringLiteral("中国")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreshField();
        for (const Step &step : c.steps)
            Send(probe->Input(), step);
        Send(probe->Input(), Keys{"."});
        const QString expected = c.expected + u'.';
        WaitFor([&] { return probe->Text().endsWith(u'.'); }, kDeadlineMs);
        EXPECT_EQ(probe->Text(), expected);
    }
}

// The engine places the candidate window at what the input method is told is the cursor.
TEST_F(FlashInput, TheCandidateWindowOpensByTheFieldThePlayerClicked)
{
    FreshField();
    const QPoint click = kInputField.topLeft() + QPoint(120, 13);
    probe->Click(click);
    Send(probe->Input(), Preedit{"ni"});
    QRect cursor;
    // The engine answers the query from what the page last told it.
    WaitFor(
        [&] {
            cursor = probe->Input()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            return cursor.isValid() && kInputField.adjusted(-50, -50, 50, 50).contains(cursor.center());
        },
        kDeadlineMs);
    Send(probe->Input(), Commit{""});
    EXPECT_TRUE(kInputField.adjusted(-50, -50, 50, 50).contains(cursor.center()))
        << cursor.x() << "," << cursor.y() << " " << cursor.width() << "x" << cursor.height();
}

// One notch is three lines to the movie, as the desktop player gave it, in the wheel's
// direction; over a text field it scrolls three lines.
TEST_F(FlashInput, EachNotchOfTheWheelIsThreeLines)
{
    const struct {
        int angle;
        int delta;
    } cases[] = {{120, 3}, {-120, -3}, {240, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.angle);
        const qsizetype from = probe->events.size();
        probe->Wheel(kBareStage, c.angle);
        ASSERT_TRUE(WaitFor([&] { return probe->events.size() > from; }, kDeadlineMs));
        EXPECT_EQ(probe->events.mid(from), QStringList{QStringLiteral("wheel %1 back").arg(c.delta)});
    }

    ASSERT_EQ(probe->ScrollV(), 1);
    const qsizetype from = probe->events.size();
    probe->Wheel(kLinesField.center(), -120);
    ASSERT_TRUE(probe->WaitToSee(QStringLiteral("wheel -3 lines"), from)) << probe->events.mid(from).join(u',').toStdString();
    EXPECT_EQ(probe->ScrollV(), 4);
    probe->Wheel(kLinesField.center(), 120);
    ASSERT_TRUE(probe->WaitToSee(QStringLiteral("wheel 3 lines"), from));
    EXPECT_EQ(probe->ScrollV(), 1);
}

TEST_F(FlashInput, TheMovieCopiesToTheDesktopsClipboardAndPastesFromIt)
{
    QGuiApplication::clipboard()->clear();
    const qsizetype from = probe->events.size();
    probe->Click(kCopyButton.center());
    ASSERT_TRUE(probe->WaitToSee(QStringLiteral("copied 复制"), from));
    EXPECT_TRUE(WaitFor([] { return QGuiApplication::clipboard()->text() == QStringLiteral("复制"); }, kDeadlineMs))
        << QGuiApplication::clipboard()->text().toStdString();

    QGuiApplication::clipboard()->setText(QStringLiteral("粘贴 paste"));
    FreshField();
    probe->Click(kInputField.center());
    QTest::keyClick(probe->Input(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([] { return probe->Text() == QStringLiteral("粘贴 paste"); }, kDeadlineMs))
        << probe->Text().toStdString();
}

// Keys reach a movie that has no field focused, before any click: typed ones, and Enter
// and Esc as the game window forwards them from elsewhere. Again after the window was left
// and came back.
TEST_F(FlashInput, KeysReachTheMovieWithoutAClickAndAfterTheWindowComesBack)
{
    Probe fresh(*web, QStringLiteral("?focus=none"));
    ASSERT_TRUE(fresh.ready);
    const auto pressed = [&](Qt::Key key, int code) {
        const qsizetype from = fresh.events.size();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_A ? QStringLiteral("a") : QString());
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_A ? QStringLiteral("a") : QString());
        QCoreApplication::sendEvent(fresh.Input(), &press);
        QCoreApplication::sendEvent(fresh.Input(), &release);
        return fresh.WaitToSee(QStringLiteral("keyDown %1").arg(code), from);
    };
    EXPECT_TRUE(pressed(Qt::Key_A, 65)) << fresh.events.join(u',').toStdString();
    EXPECT_TRUE(pressed(Qt::Key_Return, 13));
    EXPECT_TRUE(pressed(Qt::Key_Escape, 27));

    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    fresh.flash->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fresh.flash.get()));
    EXPECT_TRUE(pressed(Qt::Key_A, 65)) << fresh.events.join(u',').toStdString();
}

namespace {

// fcitx5 with pinyin on, as a Chinese desktop has it, in a home of its own.
void WriteInputMethodSettings(const QString &home)
{
    QDir(home).mkpath(QStringLiteral(".config/fcitx5"));
    QFile profile(home + QStringLiteral("/.config/fcitx5/profile"));
    profile.open(QIODevice::WriteOnly);
    profile.write("[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
                  "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                  "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
                  "[GroupOrder]\n0=Default\n");
    QFile config(home + QStringLiteral("/.config/fcitx5/config"));
    config.open(QIODevice::WriteOnly);
    config.write("[Behavior]\nActiveByDefault=True\nShareInputState=All\nShowFirstInputMethodInformation=False\n");
}

bool BusNameOwned(const QProcessEnvironment &env, const QString &name)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                          "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                          "string:" + name});
    return p.waitForFinished(5000) && p.readAllStandardOutput().contains("boolean true");
}


// With a real input method (fcitx5 and its Qt 6 module, pinyin on), the probe window started
// with `env` on a desktop, keys typed by `press` (xdotool's key names) as the player's keyboard,
// `focus` giving the window the focus: pinyin and a pick make characters, each once. A digit
// typed last, with nothing being composed, goes in as it is: once it shows, all that came
// before has arrived.
void TypePinyin(const QString &probe, QProcessEnvironment env, const std::function<void(const QStringList &)> &press,
                const std::function<void()> &focus)
{
    QTemporaryDir home;
    WriteInputMethodSettings(home.path());
    env.insert(QStringLiteral("HOME"), home.path());
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    QProcess fcitx;
    fcitx.setProcessEnvironment(env);
    fcitx.setStandardOutputFile(QProcess::nullDevice());
    fcitx.setStandardErrorFile(QProcess::nullDevice());
    fcitx.start(QStringLiteral("fcitx5"), {QStringLiteral("--disable=wayland,kimpanel,notificationitem")});
    const bool imUp = WaitFor([&] { return BusNameOwned(env, QStringLiteral("org.fcitx.Fcitx5")); }, 30000);

    env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("fcitx"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setStandardErrorFile(QProcess::nullDevice());
    QByteArray out;
    QString text;
    bool ready = false;
    QObject::connect(&window, &QProcess::readyReadStandardOutput, [&] {
        out += window.readAllStandardOutput();
        for (qsizetype end; (end = out.indexOf('\n')) >= 0; out.remove(0, end + 1)) {
            const QString line = QString::fromUtf8(out.left(end));
            if (line.startsWith(QLatin1String("text:")))
                text = line.mid(5);
            else if (line == QLatin1String("ready"))
                ready = true;
        }
    });
    if (imUp) {
        window.start(QStringLiteral(INPUT_PROBE_WINDOW_EXE), {probe});
        WaitFor([&] { return ready; }, kLoadDeadlineMs);
    }
    if (ready)
        focus();

    // Types `keys` into the cleared field; what it then holds, once the final digit shows.
    const auto type = [&](const QString &keys) {
        window.write("clear\n");
        WaitFor([&] { return text.isEmpty(); }, kDeadlineMs);
        press(keys.split(u' '));
        WaitFor([&] { return text.endsWith(u'1'); }, kDeadlineMs);
        return text;
    };
    // The input method loads pinyin a while after it starts; until then letters go in as
    // they are.
    const bool pinyin = ready && WaitFor(
                                     [&] {
                                         const QString typed = type(QStringLiteral("a Escape 1"));
                                         return typed.endsWith(u'1') && typed != QLatin1String("a1");
                                     },
                                     60000);

    const struct {
        const char *keys;
        const char *expected;
    } cases[] = {
        {"n i h a o space 1", "你好1"},
        {"w o 1 z h o n g g u o space 1", "我中国1"},
        // Esc drops what was composed.
        {"z h o n g Escape 1", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(imUp) << "fcitx5 did not start";
        ASSERT_TRUE(ready) << "the probe window did not start";
        ASSERT_TRUE(pinyin) << "pinyin never came on: " << text.toStdString();
        EXPECT_EQ(type(QString::fromLatin1(c.keys)), QString::fromUtf8(c.expected));
    }
    window.closeWriteChannel();
    if (!window.waitForFinished(10000))
        EndProcess(window);
    EndProcess(fcitx);
}

}  // namespace

// On an X desktop, keys typed with the X server's test extension; on a Wayland desktop
// (weston), natively and through XWayland, keys of the compositor's keyboard: the same Qt
// module reaches fcitx5 over the session bus in all three.
TEST_F(FlashInput, PinyinThroughARealInputMethodMakesEachCharacterOnce)
{
    for (const char *program : {"fcitx5", "dbus-send", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    const QString probe = web->BaseUrl() + QStringLiteral("/movies/InputProbe.swf");
    {
        SCOPED_TRACE("X11");
        XSession desktop;
        ASSERT_TRUE(desktop.IsUp());
        TypePinyin(
            probe, desktop.Environment(),
            [&](const QStringList &keys) { desktop.Xdotool(QStringList{"key", "--delay", "150"} + keys); },
            [&] {
                const QString id =
                    desktop.Xdotool({"search", "--sync", "--name", "InputProbeWindow"}).section(u'\n', 0, 0);
                if (!id.isEmpty())
                    desktop.Xdotool({"windowactivate", "--sync", id});
            });
    }
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed: typed on X11 only";
    for (const auto client : {WaylandSession::Client::Wayland, WaylandSession::Client::XWayland}) {
        SCOPED_TRACE(client == WaylandSession::Client::Wayland ? "Wayland" : "XWayland");
        WaylandSession desktop(client, WaylandSession::Keyboard::Typed);
        ASSERT_TRUE(desktop.IsUp());
        // The compositor gives a new window the keyboard's focus.
        TypePinyin(
            probe, desktop.Environment(), [&](const QStringList &keys) { desktop.Type(keys); }, [] {});
    }
}
