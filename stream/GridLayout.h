#pragma once

#include <QRect>
#include <QVector>

// The places of the panes of one page of a video grid of the given size, with 2-pixel
// gaps: entry k is the pane at page start + k. Layouts 4, 9, 16, 25, 36, 49 and 64 are
// squares; 6 and 8 one big pane with a row and a column of small ones; 10 two big panes
// over two rows of four; 13 one big pane in the middle of twelve. Any other count places
// nothing (an empty list).
QVector<QRect> gridLayout(int split, int width, int height);

// The stream a pane gets in a layout: 0 main, 1 sub.
// singleIndex >= 0 means one pane is shown alone.
int gridStreamType(int split, int pageStart, int singleIndex, int index);
