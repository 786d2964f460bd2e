// The cache cleaner's window, offscreen: its template, the confirmation word, the ways out
// and a run. Runs here clean nothing (both boxes unticked, or no run at all); the jobs are
// tested with the real engine in web/UCleanTest.cpp.
#include "cleaner/CleanRules.h"
#include "cleaner/UClean.h"
#include "core/Tables.h"
#include "support/TempHome.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QDir>
#include <QInputMethodEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Notes what the wait text showed each time it was painted.
class PaintWatch : public QObject {
public:
    // The watch only borrows the label. Declared after the dialog in the tests, it is destroyed
    // first, and Qt then drops the filter.
    explicit PaintWatch(QLabel *label) : m_label(label) { label->installEventFilter(this); }
    struct Seen {
        QString text;
        int pixelSize;
    };
    // One entry for each paint event, in order; empty means the label was never painted.
    std::vector<Seen> seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint)
            seen.push_back({m_label->text(), m_label->font().pixelSize()});
        // False lets the event go on to the label, so watching does not change what is drawn.
        return false;
    }

private:
    QLabel *m_label;
};

// Typed as a player would: on the keyboard, or through an input method for what is not ASCII.
void Type(QLineEdit *box, const QString &text)
{
    // The two encodings agree only for ASCII: "é" is one byte in Latin-1 and two in UTF-8, and
    // full-width letters become question marks in Latin-1.
    if (text.toLatin1() == text.toUtf8()) {
        QTest::keyClicks(box, text);
        return;
    }
    QInputMethodEvent compose;
    compose.setCommitString(text);
    // sendEvent delivers at once, so the text has reached the box when Type returns.
    QCoreApplication::sendEvent(box, &compose);
}

// The button follows the box with a delay, so its state is waited for, not read once. Either wait
// succeeds at once if the state already holds, so a caller who wants to see a change must first
// bring about the opposite state.
bool StartEnabledSoon(CUClean &dialog) { return WaitFor([&] { return dialog.StartButton()->isEnabled(); }, 5000); }
bool StartDisabledSoon(CUClean &dialog) { return WaitFor([&] { return !dialog.StartButton()->isEnabled(); }, 5000); }

}  // namespace

TEST(CacheCleanerWindow, OpensAsTheTemplateSays)
{
    CUClean dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), GetUiText(40));
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_EQ(dialog.size(), QSize(255, 127));
    // Rectangles are in dialog units and are converted to pixels for the comparison.
    const struct {
        QWidget *control;
        QRect units;
        QString text;
    } controls[] = {
        {dialog.BrowserBox(), {15, 11, 72, 10}, GetUiText(23)},
        {dialog.FlashBox(), {93, 11, 63, 10}, GetUiText(25)},
        {dialog.Prompt(), {9, 29, 155, 20}, GetUiText(26)},
        {dialog.ConfirmationBox(), {21, 53, 40, 14}, QString()},
        {dialog.StartButton(), {81, 53, 44, 14}, GetUiText(24)},
        {dialog.WaitText(), {2, 3, 164, 72}, QString()},
    };
    for (const auto &c : controls) {
        EXPECT_EQ(c.control->geometry(), DialogUnitsToPixels(c.units)) << c.text.toStdString();
        // Read as a Qt property, the text can be compared the same way for check boxes, labels,
        // the button and the line edit.
        EXPECT_EQ(c.control->property("text").toString(), c.text);
    }
    EXPECT_FALSE(dialog.BrowserBox()->isChecked());
    EXPECT_TRUE(dialog.FlashBox()->isChecked());
    EXPECT_FALSE(dialog.StartButton()->isEnabled());
    // Start is not the default button, in keeping with Enter closing the dialog without a run, as
    // tested below.
    EXPECT_FALSE(dialog.StartButton()->isDefault());
    EXPECT_FALSE(dialog.WaitText()->isVisible());
    EXPECT_EQ(dialog.WaitFont().pixelSize(), 18);
    EXPECT_EQ(dialog.WaitFont().weight(), QFont::Normal);
    EXPECT_TRUE(dialog.WaitFont().families().contains(QStringLiteral("黑体")));
}

TEST(CacheCleanerWindow, TheStartButtonFollowsTheConfirmationBox)
{
    CUClean dialog;
    dialog.show();
    // Letter case does not matter, but the match is otherwise exact: a space on either side,
    // full-width letters or a shortened word leave the button disabled.
    const struct {
        QString text;
        bool enables;
    } cases[] = {
        {"yes", true},    {"YES", true},     {"Yes", true},         {"yes ", false},
        {" yes", false},  {"ｙｅｓ", false},  {"ＹＥＳ", false},        {"ye", false},
    };
    for (const auto &c : cases) {
        // From the other state, so that each answer is a tick's own.
        dialog.ConfirmationBox()->setText(c.enables ? "no" : "yes");
        // For "yes " the box first holds "yes" and the button must become enabled; only then does
        // the disabled state after typing prove anything. For "YES" it starts from "no".
        ASSERT_TRUE(c.enables ? StartDisabledSoon(dialog) : StartEnabledSoon(dialog));
        dialog.ConfirmationBox()->clear();
        Type(dialog.ConfirmationBox(), c.text);
        // Confirms that the input arrived unchanged, so a refusal is about this very text.
        EXPECT_EQ(dialog.ConfirmationBox()->text(), c.text);
        EXPECT_TRUE(c.enables ? StartEnabledSoon(dialog) : StartDisabledSoon(dialog)) << c.text.toStdString();
    }
}

TEST(CacheCleanerWindow, EnterEndsTheDialogWithOkAndEscapeWithCancelWithoutCleaning)
{
    TempHome home;
    ScopedEnv env;
    env.Set("HOME", home.Path());
    env.Unset("XDG_DATA_HOME");
    const QString canary = home.DataDirectory(TORVANE_AGENT_CODE) + "version.txt";
    QDir().mkpath(QFileInfo(canary).path());
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(canary).open(QIODevice::WriteOnly);

    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, CUClean::kResultOk}, {Qt::Key_Enter, CUClean::kResultOk},
                 {Qt::Key_Escape, CUClean::kResultCancel}};
    for (const auto &c : cases) {
        CUClean dialog;
        PaintWatch wait(dialog.WaitText());
        // exec() blocks, so the keys are queued to be sent from inside its event loop. The
        // captured references stay valid because exec() returns before the locals go out of scope.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.ConfirmationBox()->setFocus();
            QTest::keyClicks(dialog.ConfirmationBox(), "yes");
            // Waits so that the closing key arrives with Start enabled, the state in which a run
            // would be possible.
            StartEnabledSoon(dialog);
            QTest::keyClick(dialog.ConfirmationBox(), c.key);
        });
        EXPECT_EQ(dialog.exec(), c.result);
        // A run would paint the wait text and empty the box, so no paint and an untouched word
        // show that none took place.
        EXPECT_TRUE(wait.seen.empty());
        EXPECT_EQ(dialog.ConfirmationBox()->text(), "yes");
        EXPECT_TRUE(QFile::exists(canary));
    }
}

TEST(CacheCleanerWindow, ARunWithNothingTickedOnlyShowsTheWaitTextAndEmptiesTheBox)
{
    CUClean dialog;
    dialog.show();
    // The browser box starts unticked, so this leaves the run with no job to do.
    dialog.FlashBox()->setChecked(false);
    PaintWatch wait(dialog.WaitText());
    QTest::keyClicks(dialog.ConfirmationBox(), "Yes");
    ASSERT_TRUE(StartEnabledSoon(dialog));

    // The run holds the thread until it is over.
    dialog.StartButton()->click();

    // click() returns after the run, so the paints must already be recorded and need no wait.
    ASSERT_FALSE(wait.seen.empty());
    EXPECT_EQ(wait.seen.front().text, GetUiText(7));
    EXPECT_EQ(wait.seen.front().pixelSize, 18);
    EXPECT_TRUE(dialog.ConfirmationBox()->text().isEmpty());
    EXPECT_FALSE(dialog.WaitText()->isVisible());
    // The wait text's rectangle lies over these controls, so they are checked to be showing again
    // after the run. The casts give the list a single element type.
    for (QWidget *w : {static_cast<QWidget *>(dialog.StartButton()), static_cast<QWidget *>(dialog.FlashBox()),
                       static_cast<QWidget *>(dialog.BrowserBox()), static_cast<QWidget *>(dialog.ConfirmationBox()),
                       static_cast<QWidget *>(dialog.Prompt())})
        EXPECT_TRUE(w->isVisible());
    // The run empties the box itself, but the button catches up later, hence a wait here.
    EXPECT_TRUE(StartDisabledSoon(dialog));
    EXPECT_TRUE(dialog.isVisible());

    // Another run needs the word again.
    const size_t paints = wait.seen.size();
    // Qt does not pass mouse clicks to a disabled button, so the paint count has to stay the same.
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    EXPECT_EQ(wait.seen.size(), paints);
    QTest::keyClicks(dialog.ConfirmationBox(), "yes");
    ASSERT_TRUE(StartEnabledSoon(dialog));
    QTest::mouseClick(dialog.StartButton(), Qt::LeftButton);
    // The count is compared with the earlier one because the watch still holds the first run's
    // paints.
    EXPECT_GT(wait.seen.size(), paints);
    EXPECT_TRUE(dialog.ConfirmationBox()->text().isEmpty());
}
