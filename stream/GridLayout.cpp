/*
 * Computes pane rectangles for a fixed set of layouts and picks the main or sub stream for each
 * pane. The order in which gridLayout() lists its cells is what gridStreamType() relies on: its
 * offset k from the page start is an index into that list, so reordering the cells of a layout
 * means changing its case there too.
 */
#include "GridLayout.h"

#include <cmath>

namespace {
constexpr int kGap = 2;
}

QVector<QRect> gridLayout(int n, int W, int H)
{
    QVector<QRect> cells;
    switch (n) {
    case 4:
    case 9:
    case 16:
    case 25:
    case 36:
    case 49:
    case 64: {
        const int c = int(std::ceil(std::sqrt(double(n))));
        // With n = 9 and W = 101, c is 3 and cw is (101 - 4) / 3 = 32. Columns start at 0, 34 and
        // 68, and the last is 33 wide.
        const int cw = (W - kGap * (c - 1)) / c;
        const int ch = (H - kGap * (c - 1)) / c;
        for (int row = 0; row < c; ++row) {
            for (int col = 0; col < c; ++col) {
                const int x = col * (cw + kGap);
                const int y = row * (ch + kGap);
                // The last column and row take what is left.
                const int w = col == c - 1 ? W - x : cw;
                const int h = row == c - 1 ? H - y : ch;
                cells.append(QRect(x, y, w, h));
            }
        }
        break;
    }
    case 6:
    case 8: {
        const int k = n / 2;
        const int w = (W - kGap * (k - 1)) / k;
        const int h = (H - kGap * (k - 1)) / k;
        // The big pane spans k - 1 small cells and the k - 2 gaps between them. For n = 6 and W =
        // 304, k is 3 and w is 100: the pane is 202 wide and the column beside it starts at 204.
        cells.append(QRect(0, 0, (k - 1) * w + 2 * k - 4, (k - 1) * h + 2 * k - 4));
        for (int i = 0; i <= k - 2; ++i)
            cells.append(QRect((w + kGap) * (k - 1), (h + kGap) * i, w, h));
        // This row includes the corner cell, which is why the column above stops one short.
        for (int i = 0; i <= k - 1; ++i)
            cells.append(QRect((w + kGap) * i, (h + kGap) * (k - 1), w, h));
        break;
    }
    case 10: {
        const int w = (W - 6) / 4;
        const int h = (H - 4) / 3;
        cells.append(QRect(0, 0, 2 * w + 2, h));
        cells.append(QRect(2 * w + 4, 0, 2 * w + 2, h));
        for (int i = 0; i < 4; ++i)
            cells.append(QRect((w + kGap) * i, h + 2, w, h));
        for (int i = 0; i < 4; ++i)
            cells.append(QRect((w + kGap) * i, 2 * h + 4, w, h));
        break;
    }
    case 13: {
        const int w = (W - 6) / 4;
        const int h = (H - 6) / 4;
        // Sized first because the middle rows are filled out of order: 4 and 5 on the left, 6 in
        // the centre, 7 and 8 on the right.
        cells.resize(13);
        for (int i = 0; i < 4; ++i)
            cells[i] = QRect((w + kGap) * i, 0, w, h);
        for (int i = 0; i < 2; ++i) {
            cells[4 + i] = QRect(0, (h + kGap) * (i + 1), w, h);
            cells[7 + i] = QRect(3 * (w + kGap), (h + kGap) * (i + 1), w, h);
        }
        cells[6] = QRect(w + kGap, h + kGap, 2 * w + 2, 2 * h + 2);
        for (int i = 0; i < 4; ++i)
            cells[9 + i] = QRect((w + kGap) * i, 3 * (h + kGap), w, h);
        break;
    }
    default:
        break;
    }
    return cells;
}

int gridStreamType(int split, int pageStart, int singleIndex, int index)
{
    if (singleIndex >= 0)
        return index == singleIndex ? 0 : 1;
    // Negative for a pane before the page, which then gets the sub stream.
    const int k = index - pageStart;
    switch (split) {
    case 1:
    case 6:
    case 8:
        return k == 0 ? 0 : 1;
    case 4:
        return k >= 0 && k <= 3 ? 0 : 1;
    case 10:
        return k == 0 || k == 1 ? 0 : 1;
    case 13:
        return k == 6 ? 0 : 1;
    default:
        return 1;
    }
}
