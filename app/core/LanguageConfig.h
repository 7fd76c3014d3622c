#pragma once

#include <QString>

// "./config/language.ini" (always UTF-8): the chosen language code and the list of
// delivered languages ("Language%1/name", "Language%1/translator"), and the language
// files "./language/<code>.json".

// Builds the language list from the language files when the list is empty.
void setLanguageIni();
// Makes "Language/LanguageType" name a listed language: derived from the system language
// when empty, reset to "en-ww" when it names no listed language.
void initSystemLanguage();

// The language code for a Windows-style language identifier ("en-ww" for any other).
QString languageCodeForLangId(quint16 langId);

// "Language/LanguageType" of language.ini, "en-ww" when missing.
QString configuredLanguageCode();

// Loads "./language/<code>.json" into g_languageTable and g_languageType. A file that
// does not open changes nothing; one that does not parse prints parseErrorLine and
// changes nothing. Returns true when the table was replaced.
bool loadLanguageTable(const QString &code, const char *parseErrorLine);
