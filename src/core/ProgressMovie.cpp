/*
 * Copies the progress movie from the embedded resources to a fixed name in the temporary folder,
 * replacing an earlier copy atomically.
 */
#include "core/ProgressMovie.h"

#include "core/SafeFile.h"
#include "platform/Folders.h"

#include <QFile>

QString ProgressMoviePath() { return TempFolder() + QStringLiteral("/ProgressBar.swf"); }

int WriteProgressMovie()
{
    QFile resource(QStringLiteral(":/movies/ProgressBar.swf"));
    if (!resource.open(QIODevice::ReadOnly))
        return -1;
    return WriteFileAtomically(ProgressMoviePath(), resource.readAll()) ? 0 : -1;
}
