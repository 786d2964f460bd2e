/*
 * Stateless rules that turn screen sizes, flags and an address into the game window's limits, its
 * boss key route and a yes or no on loading.
 */
#include "game/GameWindowRules.h"

#include <QUrl>

QRect MaximisedGameGeometry(QSize screen, const QRect &available)
{
    QRect r = available;
    if (screen.width() > kGameMaxWidth) {
        // setLeft moves only the left edge and so changes the width, which is why setWidth has to
        // follow. A 1920 wide screen gives left = (1920 - 1500) / 2 = 210.
        r.setLeft((screen.width() - kGameMaxWidth) / 2);
        r.setWidth(kGameMaxWidth);
    }
    if (screen.height() > kGameMaxHeight) {
        r.setTop((screen.height() - kGameMaxHeight) / 2);
        r.setHeight(kGameMaxHeight);
    }
    return r;
}

QSize MaximumGameTrackSize(QSize screen)
{
    return {screen.width() > kGameMaxWidth ? kGameMaxWidth : 0, screen.height() > kGameMaxHeight ? kGameMaxHeight : 0};
}

bool IsLoadableGameAddress(const QString &address)
{
    // Tolerant, as the engine that hands it over: "?sign=ab|1699999999" is a game address.
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

BossKeyPath ChooseBossKeyPath(bool trayShown, bool keyWorksWhileHidden)
{
    return trayShown || keyWorksWhileHidden ? BossKeyPath::Hide : BossKeyPath::Minimise;
}
