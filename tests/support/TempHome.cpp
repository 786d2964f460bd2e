/*
 * Builds the environment for a child process around a temporary home, and separately changes this
 * process's own environment with an undo list. TempHome edits a copy and leaves the test itself
 * unchanged; ScopedEnv saves each old value before changing it and puts them back on destruction.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <unistd.h>

TempHome::TempHome() = default;

QString TempHome::DataDirectory(const QString &agent) const
{
    return Path() + QStringLiteral("/.local/share/Ostrel/vandor/") + agent + u'/';
}

QProcessEnvironment TempHome::Environment(const QString &updateServer) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", Path());
    // Without these the XDG folders fall back to their defaults under HOME, so inherited values
    // cannot lead outside it.
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_CACHE_HOME");
    env.insert("QT_QPA_PLATFORM", env.value("QT_QPA_PLATFORM", "offscreen"));
    // Chromium refuses to start as root with its sandbox, as the scripts know too.
    if (::geteuid() == 0)
        env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (!updateServer.isEmpty())
        env.insert("TORVANE_UPDATE_SERVER", updateServer);
    return env;
}

ScopedEnv::~ScopedEnv()
{
    // Newest first, so a name changed twice ends at its oldest value: from 1, set to 2 and then 3,
    // it goes back to 2 and then to 1.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
}

void ScopedEnv::Save(const char *name)
{
    const char *v = std::getenv(name);
    // Copied, because a later setenv may invalidate the pointer; nullopt keeps "was not set" apart
    // from "was empty".
    m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
}

void ScopedEnv::Set(const char *name, const QString &value)
{
    Save(name);
    setenv(name, value.toUtf8().constData(), 1);
}

void ScopedEnv::Unset(const char *name)
{
    Save(name);
    unsetenv(name);
}
