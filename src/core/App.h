#pragma once
#include "core/LaunchConfig.h"

#include <QString>
#include <QStringList>

// The one application object: runs the start-up sequence and holds what the windows
// hand each other (launch configuration, game address, user data text).
class CTorvaneApp {
public:
    CTorvaneApp();
    virtual ~CTorvaneApp();

    // The launcher's own argv, as the process received it (argv[0] may be a relaunch tag).
    void SetArguments(const QStringList &arguments) { m_arguments = arguments; }
    const QStringList &Arguments() const { return m_arguments; }

    // Runs the whole sequence; always false, as there is no loop of the application's own.
    virtual bool InitInstance();
    // The process exit code.
    virtual int ExitInstance();

    const LaunchConfig &Config() const { return m_config; }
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
    void SetLaunchConfig(const LaunchConfig &config) { m_config = config; }
    const QString &GameAddress() const { return m_gameAddress; }
    void SetGameAddress(const QString &address) { m_gameAddress = address; }
    const QString &UserData() const { return m_userData; }
    void SetUserData(const QString &text) { m_userData = text; }
    // The launcher's own file as it was at start-up: a relaunch starts that path even
    // after an update replaced the file under the running process.
    QString ModulePath() const;

private:
    QStringList m_arguments;
    LaunchConfig m_config;
    QString m_expectedDigest;
    QString m_expectedSignature;
    QStringList m_updateKeys;
    QString m_gameAddress;
    QString m_userData;
    QString m_modulePath;
};

extern CTorvaneApp theApp;
