#pragma once
// Publishing a launcher build for a channel: a static tree any web server can serve.
#include <QString>

class CSigningKey;

// What an operator keeps about a channel (a small INI file, section [channel]).
struct ChannelSettings {
    QString agent;    // the channel's agent code
    QString base;     // the address the tree is served under, e.g. https://updates.example.net
    QString loginweb, offweb, chaweb, cusweb, bbsweb, noticeweb;
    QString sockets;  // the game servers the movie may open sockets to, as the version file names them
    bool stage3d = false;  // the game draws with Stage3D: launchers without a GPU driver draw with OpenGL in software
};

// Reads the channel file; on a problem returns false with a message for the operator.
bool ReadChannelFile(const QString &path, ChannelSettings &channel, QString &error);

// Puts `build` into `treeRoot`/updates/vandor/<agent>/ under a name of its own digest, then
// the version file naming it. Both are written beside their place and renamed into it, the
// build first, so a player never reads a half-written file nor a version file naming a build
// that is not there yet. Builds published before stay (players may be fetching them).
// With `signer`, the version file also carries its signature of the build's bytes
// ("exesig"), which launchers built with the channel's public keys require. An ELF build's
// needs of the system's libraries go with it ("exeneeds": the highest symbol version of each
// family it asks for, e.g. "GLIBC_2.34 GLIBCXX_3.4.29 Qt_6.4").
// Returns the build's MD5, or an empty string with a message in `error`.
QString PublishBuild(const ChannelSettings &channel, const QString &build, const QString &treeRoot, QString &error,
                     const CSigningKey *signer = nullptr);
