#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A fresh per-user world: HOME and the XDG folders inside one temporary folder.
class TempHome {
public:
    TempHome();
    QString Path() const { return m_dir.path(); }
    QString DataDirectory(const QString &agent) const;
    // The environment a launcher process gets: this home, offscreen windows, the server.
    QProcessEnvironment Environment(const QString &updateServer = QString()) const;

private:
    QTemporaryDir m_dir;
};

// Sets environment variables for the life of the object and restores them after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    void Set(const char *name, const QString &value);
    void Unset(const char *name);

private:
    void Save(const char *name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
