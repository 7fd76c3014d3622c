#pragma once

#include <QLocale>

namespace orvex {

// Windows-style language identifiers (LANGID: sub-language << 10 | primary language),
// which the language table of the client is keyed by.
quint16 langIdForLocale(const QLocale &locale);
// The identifier of the system's locale (QLocale::system()).
quint16 systemLanguageId();

} // namespace orvex
