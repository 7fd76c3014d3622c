#pragma once

#include <QJsonObject>
#include <QString>

#include <atomic>

// Process-wide session state. Written on the GUI thread; worker threads read the
// login mode, the alive flag and the current page without a lock. The alive flag is
// read by polling and status threads while the main window opens and closes, so it is
// atomic.

enum LoginMode { LoginModeLocal = 0, LoginModeCloud = 1 };

extern int g_loginMode;
extern int g_currentPage;
extern std::atomic<bool> g_mainWindowAlive;
extern QString g_sessionPassword;
extern QString g_exeName;
extern QString g_manualVideoPath;
extern QString g_capturePath;
extern QString g_videoBackupPath;
extern int g_patrolIntervalSec;
extern QString g_languageType;
extern QJsonObject g_languageTable;
extern QString g_versionText;
