#pragma once

#include <QString>

class QWidget;

// Gives every label of a page's form its translation once: a label's design caption
// names its entry in the section, so "IPAddress" becomes translate("NvrConfig.IPAddress").
// Run it once, right after the form is set up: labels that views add later keep the
// texts the views give them, and a caption is never translated twice.
void translateLabels(QWidget *page, const QString &section = QStringLiteral("NvrConfig"));
