#pragma once
// The launcher's view of the machine. Stateless: every call asks the system again.
#include "platform/Process.h"

#include <QString>

// Paths are limited to 259 characters, as the stored formats expect.
constexpr int kMaxPath = 259;

// Per-user data base + "/Ostrel/vandor/" + agent code + "/", created with its parents.
// Empty when no per-user base can be found or the path would be too long: the data
// directory is never built on "/".
QString GetDataDirectory();
// Creates every prefix of `path` that ends before a "/"; the last level only when the
// path ends with "/". 0 when every level exists or was made, -1 when a creation failed.
int CreateDirectoryChain(const QString &path);
// Without trailing "/", or empty.
QString GetDesktopDirectory();
// The launcher's own file; a previous build kept beside the installed launcher
// (NAME.previous) runs in its place and answers NAME: its update replaces that launcher, its
// shortcut and relaunches start it.
QString GetModulePath();
// prefix + "rand=" + 0..9999, reseeded from the clock in seconds on every call.
QString MakeRandQuery(const QString &prefix);
QString ReencodeViaUtf8(const QString &text);
QString ReadInstalledClientPath();
// The folder part of a path, with its trailing "/".
QString FolderOf(const QString &path);
// Whether two folders are the same once symbolic links are resolved (a home reached through
// a link, /home -> /var/home, is still the same home); letter case counts. Folders that do
// not exist compare as written, trailing "/" aside.
bool IsSameFolder(const QString &a, const QString &b);
