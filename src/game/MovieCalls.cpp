/*
 * Turns the text of a movie request into a kind and, for three of the kinds, an argument.
 * ParseMovieRequest first searches the name table; the kind found then decides whether a string
 * value is extracted and whether ParseLeadingInt reads it as a number. No state is kept between
 * calls.
 */
#include "game/MovieCalls.h"

#include "flash/ExternalCall.h"

#include <climits>

namespace {

struct Name {
    const char *text;
    MovieRequestKind kind;
};

// The search stops at the first match, so a name that is part of a longer one would have to stand
// after it.
constexpr Name kNames[] = {
    {"IsDesktop", MovieRequestKind::IsDesktop},
    {"ExitGameToLogin", MovieRequestKind::ExitGameToLogin},
    {"WindowReturn", MovieRequestKind::WindowReturn},
    {"SetSoundBtnOn", MovieRequestKind::SetSoundBtnOn},
    {"SetSoundBtnOff", MovieRequestKind::SetSoundBtnOff},
    {"SetTitleText", MovieRequestKind::SetTitleText},
    {"SetVerText", MovieRequestKind::SetVerText},
    {"SyncDesktopTimer", MovieRequestKind::SyncDesktopTimer},
};

bool IsSpace(QChar c)
{
    // The C locale's white space, as atoi skips it.
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

}  // namespace

MovieRequest ParseMovieRequest(const QString &request)
{
    MovieRequest result;
    for (const Name &name : kNames) {
        if (RequestMatches(request, QLatin1String(name.text))) {
            result.kind = name.kind;
            break;
        }
    }
    switch (result.kind) {
    case MovieRequestKind::SetTitleText:
    case MovieRequestKind::SetVerText:
        result.argument = ExtractStringValue(request);
        break;
    case MovieRequestKind::SyncDesktopTimer:
        result.argument = ExtractStringValue(request);
        result.number = ParseLeadingInt(result.argument);
        break;
    default:
        break;
    }
    return result;
}

int ParseLeadingInt(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Capped after each digit, so a long run of digits cannot overflow. The cap is 2147483648,
        // one above INT_MAX, because that is the magnitude of INT_MIN.
        if (value > 1LL + INT_MAX)
            value = 1LL + INT_MAX;
    }
    // At the cap the negative result is INT_MIN, so "-2147483648" and "-9999999999" give the same
    // number.
    if (negative)
        return value > INT_MAX ? INT_MIN : int(-value);
    return value > INT_MAX ? INT_MAX : int(value);
}

bool IsAddUserDataCommand(const QString &command) { return command == QLatin1String("AddUserData"); }
