/*
 * Starts a program as a separate process and returns its pid without waiting for it, or 0 when the
 * path is empty or the spawn fails.
 */
#include "platform/Process.h"

#include "platform/CommandLine.h"

#include <csignal>
#include <spawn.h>
#include <string>
#include <vector>

extern char **environ;

pid_t RunProgram(const QString &applicationPath, const QString &commandLine)
{
    if (applicationPath.isEmpty())
        return 0;
    const QStringList args = SplitCommandLine(commandLine, applicationPath);
    std::vector<std::string> storage;
    storage.reserve(args.size());
    for (const QString &a : args)
        storage.push_back(a.toStdString());
    // The pointers are taken only once storage is complete, because a growing vector could move
    // the strings and leave them dangling.
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors from 3 up are closed in the child, which keeps only standard input, output and
    // error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The new launcher must not inherit a blocked or ignored signal from this one.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the mask and default set above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const std::string path = applicationPath.toStdString();
    if (posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}
