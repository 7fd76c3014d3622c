#pragma once

class QWidget;

// The device tree as a page shows it: two groups with online and offline cameras and
// recorders, a recorder's channels, and channels being previewed and recorded. The
// shared tree is built for it; the caller owns the widget.
QWidget *makeDeviceTreeShot();
