/*
 * Turns an operator's channel file and a launcher build into files a web server can hand out.
 * ReadChannelFile fills and checks a ChannelSettings, and PublishBuild relies on those checks: it
 * joins the values into paths, an address and version-file lines without testing them again. The
 * build is read into memory once, and its digest, signature, library needs and published copy come
 * from those same bytes. version.txt is written last, so an earlier failure leaves the previous
 * one in force.
 */
#include "publish/Publish.h"

#include "core/SafeFile.h"
#include "core/SocketServers.h"
#include "platform/PrivateProfile.h"
#include "platform/SymbolVersions.h"
#include "publish/SigningKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace {

// The launcher reads at most this many characters of a value.
constexpr int kMaxValueChars = 259;

bool IsWebAddress(const QString &value)
{
    // As the launcher reads it.
    const QUrl url(value, QUrl::TolerantMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// The version file is plain key=value lines, so a line break inside a value would end it early and
// start a line of its own.
bool IsOneLine(const QString &value)
{
    return !value.contains(u'\n') && !value.contains(u'\r');
}

// The channel's pages under their version-file keys, in the file's order.
template <typename Channel>
auto Pages(Channel &channel)
{
    // Holds pointers into `channel`, so one table serves both for filling the fields and for
    // writing them out. The result must not outlive the channel it was made from.
    return std::array{std::pair{"loginweb", &channel.loginweb}, std::pair{"offweb", &channel.offweb},
                      std::pair{"chaweb", &channel.chaweb},     std::pair{"cusweb", &channel.cusweb},
                      std::pair{"bbsweb", &channel.bbsweb},     std::pair{"noticeweb", &channel.noticeweb}};
}

}  // namespace

bool ReadChannelFile(const QString &path, ChannelSettings &channel, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the channel file %1: %2").arg(path, file.errorString());
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // Read without the launcher's length cut, so an over-long value is refused, not shortened.
    auto read = [&](const char *key) { return ReadProfileValue(text, QStringLiteral("channel"), QLatin1String(key), 4096); };
    channel.agent = read("agent");
    channel.base = read("base");
    for (const auto &[key, value] : Pages(channel))
        *value = read(key);

    // The agent becomes a folder name and a part of the build's address, so slashes, dots and
    // spaces must not get in. The + also refuses an empty value.
    static const QRegularExpression agent(QStringLiteral("^[a-z0-9]+$"));
    if (!agent.match(channel.agent).hasMatch()) {
        error = QStringLiteral("agent must be short lowercase ASCII letters and digits");
        return false;
    }
    if (!IsWebAddress(channel.base)) {
        error = QStringLiteral("base must be the http or https address the tree is served under");
        return false;
    }
    // PublishBuild puts its own slash after the base, so a base ending in "/a//" is cut to "/a"
    // here to avoid doubled slashes in the address.
    while (channel.base.endsWith(u'/'))
        channel.base.chop(1);
    for (const auto &[key, value] : Pages(channel)) {
        // An empty page is allowed and still gets its key in the version file, as in "offweb=".
        // The exception is loginweb, which is tested at the end.
        if (value->isEmpty())
            continue;
        // The launcher opens nothing but web addresses and reads a bounded length.
        if (!IsWebAddress(*value) || !IsOneLine(*value) || value->size() > kMaxValueChars) {
            error = QStringLiteral("%1 must be an http or https address of at most %2 characters")
                        .arg(QLatin1String(key))
                        .arg(kMaxValueChars);
            return false;
        }
    }
    // Refused here what a launcher would skip, so no player silently misses a server.
    channel.sockets = ReadProfileValue(text, QStringLiteral("channel"), QStringLiteral("sockets"), kMaxSocketsValueChars + 1);
    if (channel.sockets.size() > kMaxSocketsValueChars || !IsOneLine(channel.sockets)) {
        error = QStringLiteral("sockets must be one line of at most %1 characters").arg(kMaxSocketsValueChars);
        return false;
    }
    QStringList skipped;
    // The parsed servers are not kept: this call is made for the list of entries it skips, and the
    // version file carries the text itself.
    ParseSocketServers(channel.sockets, &skipped);
    if (!skipped.isEmpty()) {
        error = QStringLiteral("sockets: launchers would skip %1 (write host:port or host:first-last, at most %2 pairs in all)")
                    .arg(skipped.join(QStringLiteral(", ")))
                    .arg(kMaxSocketServers);
        return false;
    }
    // Only "1" asks for Stage3D; anything but "0" or nothing is a slip the operator should see.
    const QString stage3d = read("stage3d").trimmed();
    if (!stage3d.isEmpty() && stage3d != QLatin1String("0") && stage3d != QLatin1String("1")) {
        error = QStringLiteral("stage3d must be 1 (the game draws with Stage3D) or 0");
        return false;
    }
    channel.stage3d = stage3d == QLatin1String("1");
    if (channel.loginweb.isEmpty()) {
        error = QStringLiteral("loginweb is needed: without it players see no login page");
        return false;
    }
    return true;
}

QString PublishBuild(const ChannelSettings &channel, const QString &build, const QString &treeRoot, QString &error,
                     const CSigningKey *signer)
{
    QFile in(build);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the build %1: %2").arg(build, in.errorString());
        return QString();
    }
    // Read once: the digest names exactly the bytes that are published.
    const QByteArray bytes = in.readAll();
    // readAll() returns what it got even after a read error, so the error state is tested too. An
    // empty file also has a valid MD5 and would otherwise be published.
    if (in.error() != QFileDevice::NoError || bytes.isEmpty()) {
        error = QStringLiteral("cannot read the build %1").arg(build);
        return QString();
    }
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    // Sign reports failure with an empty string. With a signer that stops the publishing, so a
    // build meant to be signed never goes out without its signature.
    const QString signature = signer ? signer->Sign(bytes) : QString();
    if (signer && signature.isEmpty()) {
        error = QStringLiteral("cannot sign the build %1").arg(build);
        return QString();
    }
    // What the build needs of a player's libraries, from its own tables: launchers on a system
    // without it do not offer it. A file that is not an ELF program (a script, a test's
    // stand-in) says nothing.
    QString needs;
    if (const auto needed = NeededSymbolVersions(bytes))
        needs = SummarizeNeeds(*needed);
    if (needs.size() > kMaxValueChars) {
        error = QStringLiteral("the build's library needs (%1) would be longer than %2 characters")
                    .arg(needs)
                    .arg(kMaxValueChars);
        return QString();
    }
    const QString relative = QStringLiteral("updates/vandor/") + channel.agent + u'/';
    const QString folder = QDir(treeRoot).absolutePath() + u'/' + relative;
    // The name follows from the content, so a changed build gets a new file beside the old one and
    // the same build gets the same name again.
    const QString name = QStringLiteral("torvane-") + digest;
    // With agent "abc" the part after the base has 60 characters: 16 for "/updates/vandor/", 4 for
    // "abc/", 8 for "torvane-" and 32 hex digits. A base of 199 characters thus just fits the
    // limit of 259, and one of 200 is refused.
    const QString exeurl = channel.base + u'/' + relative + name;
    if (exeurl.size() > kMaxValueChars) {
        error = QStringLiteral("the build's address would be longer than %1 characters").arg(kMaxValueChars);
        return QString();
    }
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create %1").arg(folder);
        return QString();
    }

    // Publishing the same build again leaves its file untouched. The contents are compared, not
    // just the name, so a file that differs from the build is written anew.
    QFile existing(folder + name);
    const bool inPlace = existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes;
    if (!inPlace && !WriteFileAtomically(folder + name, bytes, 0644)) {
        error = QStringLiteral("cannot copy the build into %1").arg(folder);
        return QString();
    }

    // Signature, needs, sockets and stage3d get a line only when there is something to say, while
    // the page keys are written even when empty.
    QByteArray version = "[update]\r\nexever=" + digest.toLatin1() + "\r\nexeurl=" + exeurl.toUtf8() + "\r\n";
    if (signer)
        version += "exesig=" + signature.toLatin1() + "\r\n";
    if (!needs.isEmpty())
        version += "exeneeds=" + needs.toLatin1() + "\r\n";
    for (const auto &[key, value] : Pages(channel))
        version += QByteArray(key) + '=' + value->toUtf8() + "\r\n";
    if (!channel.sockets.trimmed().isEmpty())
        version += "sockets=" + channel.sockets.trimmed().toUtf8() + "\r\n";
    if (channel.stage3d)
        version += "stage3d=1\r\n";
    if (!WriteFileAtomically(folder + QStringLiteral("version.txt"), version, 0644)) {
        error = QStringLiteral("cannot write the version file in %1").arg(folder);
        return QString();
    }
    return digest;
}
