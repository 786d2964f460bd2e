#pragma once
#include <QString>

// Writes the embedded progress movie to the temporary folder as "ProgressBar.swf",
// whole and then renamed into place, never through a link planted at that name.
// 0 on success, -1 on failure.
int WriteProgressMovie();
QString ProgressMoviePath();
