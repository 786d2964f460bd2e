#include "core/App.h"
#include "core/LaunchConfig.h"

void HandleLaunchArguments(CGoToLoginFlag &window, const QStringList &, const QString &, const QString &)
{
    // A relaunched instance goes straight to the login dialog.
    window.SetGoToLogin(true);
}
