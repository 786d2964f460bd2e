// Addresses the login page navigates to: commands, scripts and links.
#include "core/LaunchConfig.h"
#include "FuzzCheck.h"
#include "login/LoginCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString url = FuzzText(data, size);
    const AppCommand command = ParseAppCommand(url);
    FUZZ_CHECK((command.kind == AppCommandKind::NotACommand) == !url.startsWith(QStringLiteral("app:")));
    if (command.kind == AppCommandKind::LoadGame)
        FUZZ_CHECK(command.gameAddress == url.mid(15));
    else
        FUZZ_CHECK(command.gameAddress.isEmpty());

    // A command or a script never goes to the user's browser.
    const bool javascript = IsJavascriptAddress(url);
    if (IsOpenableWebAddress(url))
        FUZZ_CHECK(command.kind == AppCommandKind::NotACommand && !javascript);
    return 0;
}
