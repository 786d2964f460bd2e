#pragma once
// Deleting a folder with everything in it, without ever reaching outside it.
#include <QString>

#include <functional>

// Whether `entry` may be deleted while cleaning the folder whose resolved path is
// `resolvedBase`: the folder holding the entry, links resolved, is that folder or lies
// inside it. The entry itself is not resolved: a link is deleted as a link. Asked before
// every listing and every removal, so a folder swapped for a link meanwhile stops the
// walk there.
bool MayDeleteEntry(const QString &resolvedBase, const QString &entry);

// An entry to leave in place, named by its path relative to the folder being deleted
// ("demo/WebProfile"); it is neither removed nor entered.
using KeepEntry = std::function<bool(const QString &relativePath)>;

// Deletes everything inside `path` and then `path` itself, as far as the system lets it:
// files in use, entries without permission and the folders that hold them stay, without
// report. A symbolic link inside is removed, never followed; `path` itself must be a real
// folder, not a link to one. Returns false, deleting nothing, when `path` cannot be
// listed (it does not exist, is not a folder, or is a link).
bool DeleteDirectoryTree(const QString &path, const KeepEntry &keep = {});
