/*
 * Writes invoke documents by joining fixed pieces of text, and reads them in two ways.
 * ExtractStringValue cuts out the first string by position alone, while ParseInvokeRequest finds
 * the call's name and hands the rest to ArgumentReader, which walks the text once from left to
 * right. Each argument becomes a small JSON array whose first item is a one-letter type tag,
 * followed by the value where the type has one, so a number 5 is ["n", 5] and true is ["t"]. A
 * value that cannot be read makes the whole parse fail; no partial list is returned.
 */
#include "flash/ExternalCall.h"

#include <cmath>

namespace {

const QString kHead = QStringLiteral("<invoke name=\"");
const QString kMiddle = QStringLiteral("\" returntype=\"xml\"><arguments>");
const QString kTail = QStringLiteral("</arguments></invoke>");
const QString kStringOpen = QStringLiteral("<string>");
const QString kStringClose = QStringLiteral("</string>");
// Every level of arrays and objects costs stack here and wherever the arguments go next;
// no real call comes near this.
constexpr int kMaxNesting = 256;

// A forgiving reader of the argument list: the launcher's own documents are not always
// well-formed XML, and the player never rejected them.
class ArgumentReader {
public:
    // Keeps a reference to `text`, not a copy, so the document must outlive the reader. `pos` is
    // the first character after the opening arguments tag.
    ArgumentReader(const QString &text, qsizetype pos) : m_text(text), m_pos(pos) {}

    // Values until `closing` (consumed) or the end of the text.
    std::optional<QJsonArray> ReadValues(const QString &closing)
    {
        QJsonArray values;
        for (;;) {
            SkipSpace();
            // The end of the text counts as the closing tag here, so a document cut off between
            // two arguments still gives those read so far. The loop ends because ReadValue either
            // moves forward or fails.
            if (m_pos >= m_text.size() || Take(closing))
                return values;
            std::optional<QJsonArray> value = ReadValue();
            if (!value)
                return std::nullopt;
            values.append(*value);
        }
    }

    // Reads one value at the current position, or gives nullopt when no known tag starts there.
    // Tags must match to the letter: a space before the slash of an empty tag is not accepted.
    std::optional<QJsonArray> ReadValue()
    {
        SkipSpace();
        if (Take(kStringOpen)) {
            // Everything up to the next closing tag is text, even a bare angle bracket or
            // ampersand. When the closing tag is absent, the rest of the document is the string.
            const qsizetype end = m_text.indexOf(kStringClose, m_pos);
            const QString raw = m_text.mid(m_pos, end < 0 ? -1 : end - m_pos);
            m_pos = end < 0 ? m_text.size() : end + kStringClose.size();
            return QJsonArray{QStringLiteral("s"), DecodeEntities(raw)};
        }
        if (Take(QStringLiteral("<string/>")))
            return QJsonArray{QStringLiteral("s"), QString()};
        if (Take(QStringLiteral("<number>"))) {
            const qsizetype end = m_text.indexOf(QStringLiteral("</number>"), m_pos);
            if (end < 0)
                return std::nullopt;
            const QString digits = m_text.mid(m_pos, end - m_pos).trimmed();
            // 9 is the length of the closing number tag. Unlike a string, a number without it
            // fails.
            m_pos = end + 9;
            return QJsonArray{QStringLiteral("n"), NumberValue(digits)};
        }
        if (Take(QStringLiteral("<true/>")))
            return QJsonArray{QStringLiteral("t")};
        if (Take(QStringLiteral("<false/>")))
            return QJsonArray{QStringLiteral("f")};
        if (Take(QStringLiteral("<null/>")))
            return QJsonArray{QStringLiteral("l")};
        if (Take(QStringLiteral("<undefined/>")))
            return QJsonArray{QStringLiteral("u")};
        if (Take(QStringLiteral("<array>"))) {
            std::optional<QJsonArray> items = ReadProperties(QStringLiteral("</array>"));
            if (!items)
                return std::nullopt;
            QJsonArray values;
            // Each item is a [key, value] pair and only the value is kept: elements stay in
            // document order, whatever index their id gives.
            for (const QJsonValue &item : *items)
                values.append(item.toArray().at(1));
            return QJsonArray{QStringLiteral("a"), values};
        }
        if (Take(QStringLiteral("<object>"))) {
            std::optional<QJsonArray> members = ReadProperties(QStringLiteral("</object>"));
            if (!members)
                return std::nullopt;
            // Members stay a list of pairs instead of a JSON object, which keeps their order and
            // any repeated key.
            return QJsonArray{QStringLiteral("o"), *members};
        }
        return std::nullopt;
    }

private:
    // <property id="KEY">VALUE</property>... up to `closing`, as [[key, value], ...].
    std::optional<QJsonArray> ReadProperties(const QString &closing)
    {
        // Arrays and objects share this count, so 256 levels pass and the 257th fails. It is
        // lowered only on success; a failure is passed up through every level and ends the
        // reading, so the count is not needed again.
        if (++m_depth > kMaxNesting)
            return std::nullopt;
        QJsonArray members;
        for (;;) {
            SkipSpace();
            if (Take(closing)) {
                --m_depth;
                return members;
            }
            // Unlike in ReadValues, the end of the text fails here, since neither the closing tag
            // nor another property matches.
            if (!Take(QStringLiteral("<property id=\"")))
                return std::nullopt;
            const qsizetype quote = m_text.indexOf(u'"', m_pos);
            if (quote < 0)
                return std::nullopt;
            const QString key = DecodeEntities(m_text.mid(m_pos, quote - m_pos));
            m_pos = quote + 1;
            if (!Take(QStringLiteral(">")))
                return std::nullopt;
            std::optional<QJsonArray> value = ReadValue();
            SkipSpace();
            if (!value || !Take(QStringLiteral("</property>")))
                return std::nullopt;
            members.append(QJsonArray{key, *value});
        }
    }

    // JSON has no NaN or infinities, so they travel as strings under the same "n" tag. Text that
    // is not a number, empty text included, gives "NaN".
    static QJsonValue NumberValue(const QString &digits)
    {
        bool ok = false;
        const double d = digits.toDouble(&ok);
        if (!ok || std::isnan(d))
            return QStringLiteral("NaN");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        return d;
    }

    // Moves past `token` only when it matches, so callers can try one tag after another from the
    // same position.
    bool Take(const QString &token)
    {
        if (!QStringView(m_text).mid(m_pos).startsWith(token))
            return false;
        m_pos += token.size();
        return true;
    }

    void SkipSpace()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    // The five XML entities and character references; anything else stays as written.
    static QString DecodeEntities(const QString &raw)
    {
        if (!raw.contains(u'&'))
            return raw;
        QString out;
        out.reserve(raw.size());
        for (qsizetype i = 0; i < raw.size(); ++i) {
            const qsizetype semi = raw.at(i) == u'&' ? raw.indexOf(u';', i) : -1;
            // The limit leaves room for the longest valid reference, #x10FFFF, whose semicolon is
            // 9 places after the ampersand. A stray ampersand far from any semicolon is copied as
            // it is.
            if (semi < 0 || semi - i > 10) {
                out += raw.at(i);
                continue;
            }
            const QStringView name = QStringView(raw).mid(i + 1, semi - i - 1);
            QString replacement;
            if (name == u"lt")
                replacement = QStringLiteral("<");
            else if (name == u"gt")
                replacement = QStringLiteral(">");
            else if (name == u"amp")
                replacement = QStringLiteral("&");
            else if (name == u"quot")
                replacement = QStringLiteral("\"");
            else if (name == u"apos")
                replacement = QStringLiteral("'");
            else if (name.startsWith(u'#')) {
                bool ok = false;
                const uint code = name.startsWith(u"#x") ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
                if (ok && code > 0 && code <= 0x10FFFF) {
                    const char32_t c = code;
                    replacement = QString::fromUcs4(&c, 1);
                }
            }
            // Null means that nothing was recognised: an unknown name, a bad number, or a code of
            // 0 or above 0x10FFFF. Only the ampersand is copied, and the scan goes on with the
            // character after it.
            if (replacement.isNull()) {
                out += raw.at(i);
                continue;
            }
            out += replacement;
            // Jumps to the semicolon, so the replacement is not scanned again: an escaped
            // ampersand followed by "lt;" stays the text of an entity and does not turn into an
            // angle bracket.
            i = semi;
        }
        return out;
    }

    const QString &m_text;
    // The next unread character; it only grows.
    qsizetype m_pos;
    int m_depth = 0;
};

}  // namespace

QString BuildRequest(const QString &name) { return kHead + name + kMiddle + kTail; }

// Name and argument go in as given, without escaping; ExtractStringValue likewise decodes no
// entities.
QString BuildRequest(const QString &name, const QString &argument)
{
    return kHead + name + kMiddle + kStringOpen + argument + kStringClose + kTail;
}

// These constants spell out the same text that BuildRequest would give for their names, so a
// change to the format has to be made in both places.
const QString kSetIsDesktopRequest =
    QStringLiteral("<invoke name=\"SetIsDesktop\" returntype=\"xml\"><arguments></arguments></invoke>");
const QString kGetUserDataHead =
    QStringLiteral("<invoke name=\"GetUserData\" returntype=\"xml\"><arguments><string>");
const QString kGetUserDataTail = QStringLiteral("</string></arguments></invoke>");
const QString kProgressHead =
    QStringLiteral("<invoke name=\"flashGotoAndPlay\" returntype=\"xml\"><arguments><string>");
const QString kProgressTail = QStringLiteral("</string></arguments></invoke>");

QString BuildGetUserDataRequest(const QString &report) { return kGetUserDataHead + report + kGetUserDataTail; }

// The percentage travels as a string argument, not a number, and is not clamped.
QString BuildProgressRequest(int percent) { return kProgressHead + QString::number(percent) + kProgressTail; }

QString ExtractStringValue(const QString &document, ExtractMode mode)
{
    // With two characters before the tag and "hi" inside, the document has 21 units: p = 2, n = 21
    // - 2 - 8 = 11, and the last 11 units are "hi" with its closing tag, which is cut off below.
    const qsizetype p = document.indexOf(kStringOpen);
    // Without "<string>" the rule still cuts: p = -1 leaves the last length - 7 units.
    const qsizetype n = document.size() - p - kStringOpen.size();
    QString tail = n <= 0 ? QString() : document.right(n);
    if (mode == ExtractMode::BackslashNToLineFeed)
        tail.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const qsizetype q = tail.indexOf(kStringClose);
    // Without a closing tag the result is empty, which looks the same to the caller as an empty
    // string.
    return q < 0 ? QString() : tail.left(q);
}

// A plain substring test on the whole document: the name also matches inside a longer name or an
// argument.
bool RequestMatches(const QString &request, const QString &name) { return request.contains(name); }

std::optional<InvokeRequest> ParseInvokeRequest(const QString &document)
{
    const QString nameOpen = QStringLiteral("name=\"");
    const qsizetype invoke = document.indexOf(QStringLiteral("<invoke"));
    if (invoke < 0)
        return std::nullopt;
    const qsizetype nameAt = document.indexOf(nameOpen, invoke);
    const qsizetype tagEnd = document.indexOf(u'>', invoke);
    // The name must begin before the invoke tag ends; otherwise a name attribute of some later
    // element would be taken for the call's.
    if (nameAt < 0 || tagEnd < 0 || nameAt > tagEnd)
        return std::nullopt;
    const qsizetype nameEnd = document.indexOf(u'"', nameAt + nameOpen.size());
    if (nameEnd < 0)
        return std::nullopt;
    InvokeRequest request;
    request.name = document.mid(nameAt + nameOpen.size(), nameEnd - nameAt - nameOpen.size());
    if (request.name.isEmpty())
        return std::nullopt;

    const qsizetype args = document.indexOf(QStringLiteral("<arguments>"), nameEnd);
    // No arguments element means a call without arguments, whereas one that cannot be read rejects
    // the whole request.
    if (args < 0)
        return request;
    // 11 is the length of the opening arguments tag, so reading starts right behind it.
    ArgumentReader reader(document, args + 11);
    std::optional<QJsonArray> values = reader.ReadValues(QStringLiteral("</arguments>"));
    if (!values)
        return std::nullopt;
    request.arguments = *values;
    return request;
}
