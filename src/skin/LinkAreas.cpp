/*
 * Tests every rectangle without stopping early, so overlapping areas are all reported.
 */
#include "skin/LinkAreas.h"

#include "core/Tables.h"

QList<int> LinkAreasAt(const QPoint &p)
{
    QList<int> areas;
    for (int i = 0; i < 6; ++i)
        if (GetLayoutRect(i).Contains(p.x(), p.y()))
            areas << i;
    return areas;
}
