#pragma once
#include <QString>
#include <sys/types.h>

// Starts `applicationPath` with the argv that `commandLine` splits into (so a relaunch
// line gives argv[0] "Kelvo1.0"), in the caller's environment and folder, with no
// descriptor but 0-2 inherited. Never waits. Returns the new process id, or 0 when it
// could not be started; callers ignore failure.
pid_t RunProgram(const QString &applicationPath, const QString &commandLine);
