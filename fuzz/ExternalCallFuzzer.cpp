// External-call documents: call results the movie returns and requests the launcher sends,
// with text in them that came from outside.
#include "flash/ExternalCall.h"
#include "FuzzCheck.h"

#include <QStringList>

namespace {

// An argument as the movie's side reads it: a type tag, then what that type carries.
bool IsTaggedValue(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray a = value.toArray();
    const QString tag = a.at(0).toString();
    if (tag == u"t" || tag == u"f" || tag == u"l" || tag == u"u")
        return a.size() == 1;
    if (a.size() != 2)
        return false;
    const QJsonValue v = a.at(1);
    if (tag == u"s")
        return v.isString();
    if (tag == u"n")
        return v.isDouble() || QStringList{"NaN", "Infinity", "-Infinity"}.contains(v.toString());
    if (tag == u"a") {
        for (const QJsonValue &item : v.toArray())
            if (!IsTaggedValue(item))
                return false;
        return v.isArray();
    }
    if (tag == u"o") {
        for (const QJsonValue &member : v.toArray())
            if (member.toArray().size() != 2 || !member.toArray().at(0).isString() ||
                !IsTaggedValue(member.toArray().at(1)))
                return false;
        return v.isArray();
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString document = FuzzText(data, size);
    const QString close = QStringLiteral("</string>");

    const QString plain = ExtractStringValue(document);
    FUZZ_CHECK(document.contains(plain));
    FUZZ_CHECK(!plain.contains(close));
    // "\n" can never overlap a tag, so the line-feed read only rewrites the plain one.
    FUZZ_CHECK(ExtractStringValue(document, ExtractMode::BackslashNToLineFeed) ==
               QString(plain).replace(QStringLiteral("\\n"), QStringLiteral("\n")));

    if (const std::optional<InvokeRequest> request = ParseInvokeRequest(document)) {
        FUZZ_CHECK(!request->name.isEmpty() && !request->name.contains(u'"') && document.contains(request->name));
        for (const QJsonValue &argument : request->arguments)
            FUZZ_CHECK(IsTaggedValue(argument));
    }

    // What the launcher builds it must read back, as long as the text leaves the markup alone.
    // The first line names the call, the rest is its text.
    const qsizetype lf = document.indexOf(u'\n');
    const QString name = lf < 0 ? QStringLiteral("f") : document.left(lf);
    const QString text = lf < 0 ? document : document.mid(lf + 1);
    const QString built = BuildRequest(name, text);
    if (!name.contains(QStringLiteral("<string>")) && !text.contains(close))
        FUZZ_CHECK(ExtractStringValue(built) == text);
    if (!name.isEmpty() && !name.contains(u'"')) {
        const std::optional<InvokeRequest> bare = ParseInvokeRequest(BuildRequest(name));
        FUZZ_CHECK(bare && bare->name == name && bare->arguments.isEmpty());
        if (!text.contains(close)) {
            const std::optional<InvokeRequest> request = ParseInvokeRequest(built);
            FUZZ_CHECK(request && request->name == name && request->arguments.size() == 1);
            const QJsonArray argument = request->arguments.at(0).toArray();
            FUZZ_CHECK(argument.at(0).toString() == u"s");
            if (!text.contains(u'&'))
                FUZZ_CHECK(argument.at(1).toString() == text);
        }
    }
    return 0;
}
