#pragma once

#include <QString>

// The stored form of remembered passwords in login.ini. This is obfuscation, not
// protection: it keeps a password from being read at a glance, nothing more. The file
// itself is kept readable by its owner only.
//
// Form: Base64(5 filler + Base64(4 filler + password + 4 filler) + 5 filler), the
// filler characters drawn from [a-zA-Z0-9] with rand(), alternating front and back.
QString scramblePassword(const QString &password);
// The password of a stored form; the empty text for stored values of 17 characters or
// fewer. Never fails: foreign input yields whatever the reverse steps give.
QString unscramblePassword(const QString &stored);

// Like unscramblePassword, but only for a value scramblePassword can have made: canonical
// Base64 at both levels, long enough for the filler, UTF-8 inside. False otherwise
// (password untouched), so a damaged entry is told apart from an empty password.
bool tryUnscramblePassword(const QString &stored, QString *password);
