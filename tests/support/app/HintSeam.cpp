/*
 * Replaces the run of a Hint dialog with a hook that records what the dialog holds and returns a
 * queued answer. The hook captures this object, so the destructor has to take it out.
 */
#include "HintSeam.h"

#include "BusyWindowWatch.h"
#include "Hint.h"

#include <QApplication>
#include <QLabel>

HintSeam::HintSeam()
{
    Hint::setExecHook([this](Hint &hint) {
        const QLabel *label = hint.findChild<QLabel *>(QStringLiteral("label"));
        m_shown.append({hint.text(), hint.windowTitle(), hint.buttonsShown(), hint.font().pixelSize(),
                        qApp && !qApp->styleSheet().isEmpty(),
                        label && label->textFormat() == Qt::PlainText, BusyWindowWatch::busyWindowVisible()});
        // Answers leave in the order queued.
        return m_answers.isEmpty() ? 0 : m_answers.dequeue();
    });
}

HintSeam::~HintSeam()
{
    Hint::setExecHook(nullptr);
}

void HintSeam::queueAnswer(int answer)
{
    m_answers.enqueue(answer);
}

QStringList HintSeam::texts() const
{
    QStringList out;
    for (const Shown &s : m_shown)
        out << s.text;
    return out;
}
