#pragma once

#include <QString>

#include <optional>

// The small INI files under "./config" (paths relative to the program folder, which
// start-up makes the current folder) and the two registry values.

extern const char *const kRunRegistryKey;     // start with the system: value "OrvexClient"
extern const char *const kVersionRegistryKey; // installed version: value "DisplayVersion"

QString loginIniPath();   // "./config/login.ini"
QString pathIniPath();    // "./config/path.ini"
QString versionIniPath(); // "./config/version.ini"
QString defaultsIniPath(); // "./config/defaults.ini": shipped settings of this installation

// Reads the three media folders of path.ini into the globals, writing back the default
// (program folder + "/video", "/picture", "/record") of each one that is empty.
void loadPathIni();
// Reads the registry's "DisplayVersion" into g_versionText and, when set, copies it to
// "Version/Version" of version.ini.
void loadVersion();
// Creates each media folder that does not exist (one level only, silently).
void createMediaDirs();

// The shipped default password of the built-in administrator
// ("Login/defaultAdminPassword" of "./config/defaults.ini"); empty when missing.
QString defaultAdminPassword();
// Writes "LocalUser/admin" (the scrambled default password) when the group "LocalUser"
// of login.ini holds no key at all. Returns true when it wrote the entry.
bool ensureDefaultAdmin();

// The password of the built-in administrator: "LocalUser/admin" of login.ini decoded;
// when that entry is missing or damaged, the shipped default. Empty (no value) when
// neither is known, and then no password may log in.
std::optional<QString> localAdminPassword();

// Makes a file that holds secrets readable and writable by its owner only: creates it
// empty with mode 0600 when missing, narrows its mode otherwise. Call before writing
// it through QSettings (which keeps the mode of an existing file when it saves).
void makeOwnerOnlyFile(const QString &path);
