#pragma once

#include <QString>

// The text of a key ("Section.Key", or deeper "Section.Group.Key") in the loaded
// language table (g_languageTable). Unknown sections and an empty table give the key
// itself; a missing or non-string entry in a known section gives the key's last part.
QString translate(const QString &key);
