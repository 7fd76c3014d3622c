#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>

// Process-wide session state, written on the GUI thread. The login mode, the current
// page, the patrol interval and the alive flag are also read by worker threads (every
// live stream's network thread looks at the page on each frame; polling, status and
// timer threads at the others) without a lock, so they are atomic.

enum LoginMode { LoginModeLocal = 0, LoginModeCloud = 1 };

extern std::atomic<int> g_loginMode;
extern std::atomic<int> g_currentPage;
extern std::atomic<bool> g_mainWindowAlive;
extern QString g_sessionPassword;
extern QString g_exeName;
extern QString g_manualVideoPath;
extern QString g_capturePath;
extern QString g_videoBackupPath;
extern std::atomic<int> g_patrolIntervalSec;
extern QString g_languageType;
extern QJsonObject g_languageTable;
extern QString g_versionText;
