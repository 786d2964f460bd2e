// The version file: whatever the update server, or a captive portal in its place, answers.
#include "FuzzCheck.h"
#include "platform/PrivateProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    HasProfileSection(bytes, QStringLiteral("update"));

    const QString text = FuzzText(data, size);
    for (const char *key : {"exever", "exeurl", "loginweb"}) {
        const QString value = ReadProfileValue(text, QStringLiteral("update"), QLatin1String(key));
        // A value is a piece of one line, within the limit.
        FUZZ_CHECK(value.size() <= 259);
        FUZZ_CHECK(!value.contains(u'\n'));
        FUZZ_CHECK(text.contains(value));
    }
    return 0;
}
