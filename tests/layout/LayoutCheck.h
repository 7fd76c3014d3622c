#pragma once

#include <QStringList>

class QWidget;

// Finds what a shown window does not show whole: a visible label, button, check box, radio
// button, group box title or header section whose text does not fit its contents rectangle
// at its font's metrics, a table or tree cell in sight whose text neither fits nor has the
// whole text as its tool tip, and a visible child that reaches outside its parent. Each fault is
// one line naming the widget, its text and the room it needs and has.
class LayoutCheck
{
public:
    static QStringList faults(QWidget *window);
};
