#pragma once
class QDialog;

// The counterpart of a posted quit message: the modal loop that runs ends at its next
// turn, and every modal loop started later ends at its first turn. The code posted
// becomes the process exit code.
void PostQuitMessage(int exitCode);
bool IsQuitPosted();
int PostedQuitCode();

// Runs a dialog modally under that rule; returns the dialog's result, or -1 when the
// loop ended because of a posted quit. The run ends when the dialog is done (done(),
// accept(), reject()), not when its window is merely hidden.
int RunModal(QDialog &dialog);

// A request from the session to end (SIGTERM, SIGINT, SIGHUP) posts a quit with code 0,
// so the launcher ends through its normal sequence instead of dying mid-write.
void InstallTerminationHandler();
// Whether the session has asked the launcher to end; safe to ask from any thread, also
// before any event loop runs (a long request can stop early on it).
bool IsTerminationRequested();
