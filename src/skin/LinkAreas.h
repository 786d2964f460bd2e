#pragma once
// Where the link bar's links lie, kept apart from the bar's window.
#include <QList>
#include <QPoint>

// The link bar areas (layout rectangles 0-5, right and bottom edges outside) under `p`,
// in table order. Areas 3 and 4 overlap: a point there is in both.
QList<int> LinkAreasAt(const QPoint &p);
