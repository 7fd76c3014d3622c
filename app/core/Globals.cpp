/*
 * Defines the shared session state with its start values: local login, page 0, no live main
 * window, empty texts.
 */
#include "Globals.h"

std::atomic<int> g_loginMode{LoginModeLocal};
std::atomic<int> g_currentPage{0};
std::atomic<bool> g_mainWindowAlive{false};
QString g_sessionPassword;
QString g_exeName;
QString g_manualVideoPath;
QString g_capturePath;
QString g_videoBackupPath;
std::atomic<int> g_patrolIntervalSec{20};
QString g_languageType;
QJsonObject g_languageTable;
QString g_versionText;
