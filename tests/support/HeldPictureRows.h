#pragma once

#include <QtTest>

// When a live pane says its last whole picture is held for a loss: the rows a play port
// and a pane's render thread are both held to, each being where frames may be lost.
// Frames by their kind (K/P main stream, k/p sub stream) and time in ms; "p2240-3240" is
// one each 40 ms from the first time to the second; L frames lost (refused, or not handed
// on). Whether the picture is then held.
inline void addHeldPictureRows()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("held");
    QTest::newRow("2-s groups, 1 s waited") << "K0 K2000 L P2040-3040" << false;
    QTest::newRow("2-s groups, 2.2 s waited") << "K0 K2000 L P2040-4240" << true;
    // Main and sub stream are stamped by one clock: the time from the main stream's last
    // key frame to the sub stream's first says nothing of either stream's groups.
    QTest::newRow("changed to the sub stream 200 ms after a main key frame, 1 s waited")
        << "K0 K2000 k2200 p2240-2400 L p2440-3440" << false;
    QTest::newRow("the sub stream's own groups learnt, then 2.4 s waited")
        << "K0 K2000 k2200 k4200 L p4240-6640" << true;
    // The key frames before and after frames not had (a preview page hidden for 10 s)
    // lie as far apart as the frames were missed, not as the camera's groups.
    QTest::newRow("1-s groups, 10 s missed, then 1.2 s waited")
        << "K0 K1000 L K11000 P11040-11400 L P11440-12640" << true;
}
