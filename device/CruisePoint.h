#pragma once

// One point of a PTZ cruise path.
struct CruisePoint
{
    int presetNo;
    int dwell;
    int speed;
};
