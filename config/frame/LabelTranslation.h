#pragma once

#include <QString>

#include <initializer_list>
#include <utility>

class QWidget;

// Gives every label of a page's form its translation once: a label's design caption
// names its entry in the section, so "IPAddress" becomes translate("NvrConfig.IPAddress").
// Run it once, right after the form is set up: labels that views add later keep the
// texts the views give them, and a caption is never translated twice.
void translateLabels(QWidget *page, const QString &section = QStringLiteral("NvrConfig"));

// Gives each widget (a label or a button, check boxes included) the translation of its
// key, for forms whose captions are not their keys.
void translateTexts(std::initializer_list<std::pair<QWidget *, const char *>> texts);
