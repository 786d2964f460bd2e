#pragma once
// Keys typed as a keyboard types them: the keycode the server's map gives the key, pressed and
// released through XTEST (xte) with the modifiers asked for and no others. xdotool picks a key's
// level itself and adds the modifiers that level wants: with xkb-data 2.48 it types F9 as
// Alt+F9, which no plain F9 grab takes.
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>

// `combo` as xdotool writes it ("F9", "ctrl+F9", "Num_Lock"); `action` "key" (press and
// release), "keydown" or "keyup". Whether xte did it.
inline bool TypeKey(const QString &combo, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                    const QString &action = QStringLiteral("key"))
{
    QStringList modifiers = combo.split(u'+');
    const QString key = modifiers.takeLast();
    for (QString &m : modifiers) {
        const QString lower = m.toLower();
        m = lower == "ctrl" ? "Control_L" : lower == "alt" ? "Alt_L" : lower == "shift" ? "Shift_L"
            : lower == "super" ? "Super_L" : m;
    }
    // A typist's pace, as xdotool's own delay gave: each change held 20 ms. Without it a
    // release and the next key's press from the next call can share the server's millisecond,
    // which is what the server's own auto-repeat looks like.
    const QString pace = QStringLiteral("usleep 20000");
    QStringList commands;
    for (const QString &m : modifiers)
        commands << "keydown " + m << pace;
    if (action == QLatin1String("key"))
        commands << "keydown " + key << pace << "keyup " + key << pace;
    else
        commands << action + u' ' + key << pace;
    std::reverse(modifiers.begin(), modifiers.end());
    for (const QString &m : modifiers)
        commands << "keyup " + m << pace;
    QProcess xte;
    xte.setProcessEnvironment(env);
    xte.start(QStringLiteral("xte"), commands);
    if (!xte.waitForFinished(10000)) {
        xte.kill();
        xte.waitForFinished();
        return false;
    }
    return xte.exitStatus() == QProcess::NormalExit && xte.exitCode() == 0;
}
