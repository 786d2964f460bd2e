#include "core/App.h"

int RefreshDesktopShortcut(const QString &) { return 0; }

int WriteProgressMovie() { return -1; }
