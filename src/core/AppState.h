#pragma once
#include "core/LaunchConfig.h"
#include "core/SocketServers.h"

#include <QString>
#include <QStringList>

#include <vector>

// What the windows hand each other (launch configuration, game address, user data text),
// held by the one application object. That object, on the top floor, derives from this, so
// the windows and the version check reach it without knowing the start-up sequence.
class CAppState {
public:
    // The first object made becomes the process's (the application object, a global).
    CAppState();
    virtual ~CAppState();
    CAppState(const CAppState &) = delete;
    CAppState &operator=(const CAppState &) = delete;

    // The launcher's own argv, as the process received it (argv[0] may be a relaunch tag).
    void SetArguments(const QStringList &arguments) { m_arguments = arguments; }
    const QStringList &Arguments() const { return m_arguments; }

    const LaunchConfig &Config() const { return m_config; }
    void SetLaunchConfig(const LaunchConfig &config) { m_config = config; }
    // The digest the version file names for the current build ("exever").
    const QString &ExpectedDigest() const { return m_expectedDigest; }
    void SetExpectedDigest(const QString &digest) { m_expectedDigest = digest; }
    // The version file's signature of that build ("exesig", base64), checked against
    // UpdateKeys() when this launcher was built with any.
    const QString &ExpectedSignature() const { return m_expectedSignature; }
    void SetExpectedSignature(const QString &signature) { m_expectedSignature = signature; }
    // The channel's public keys compiled into this launcher; none: a downloaded build is
    // checked against the digest alone.
    const QStringList &UpdateKeys() const { return m_updateKeys; }
    void SetUpdateKeys(const QStringList &keys) { m_updateKeys = keys; }
    // The game servers the version file names ("sockets"); the game movie reaches no others.
    const std::vector<SocketServer> &SocketServers() const { return m_socketServers; }
    void SetSocketServers(const std::vector<SocketServer> &servers) { m_socketServers = servers; }
    // Whether the version file says the game draws with Stage3D ("stage3d=1").
    bool GameNeedsStage3d() const { return m_gameNeedsStage3d; }
    void SetGameNeedsStage3d(bool on) { m_gameNeedsStage3d = on; }
    const QString &GameAddress() const { return m_gameAddress; }
    void SetGameAddress(const QString &address) { m_gameAddress = address; }
    const QString &UserData() const { return m_userData; }
    void SetUserData(const QString &text) { m_userData = text; }
    // The launcher's own file as it was at start-up: a relaunch starts that path even
    // after an update replaced the file under the running process.
    QString ModulePath() const;

protected:
    // Set by the start-up sequence; empty until then.
    QString m_modulePath;

private:
    QStringList m_arguments;
    LaunchConfig m_config;
    QString m_expectedDigest;
    QString m_expectedSignature;
    QStringList m_updateKeys;
    std::vector<SocketServer> m_socketServers;
    QString m_gameAddress;
    QString m_userData;
    bool m_gameNeedsStage3d = false;
};

// The process's application object; a plain state object of its own in a program that has
// none (a test of one window).
CAppState &AppState();
