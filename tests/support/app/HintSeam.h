#pragma once

#include <QList>
#include <QQueue>
#include <QString>

// Answers modal Hint dialogs without running them, for the lifetime of the fixture:
// each Hint::exec() takes the next queued answer (0, as after closing the message, when
// none is queued) and records what the dialog showed.
class HintSeam
{
public:
    struct Shown {
        QString text;
        QString title;
        bool buttonsShown = false;
        int fontPixelSize = 0;  // of the dialog as it would show
        bool styled = false;    // the application's style sheet was set
        bool plainText = false;       // the message was set as plain text
        bool busyWindowShown = false; // the wait window was up when the message showed
    };

    HintSeam();
    ~HintSeam();
    HintSeam(const HintSeam &) = delete;
    HintSeam &operator=(const HintSeam &) = delete;

    void queueAnswer(int answer);

    const QList<Shown> &shown() const { return m_shown; }
    QStringList texts() const;
    int count() const { return m_shown.size(); }

private:
    QQueue<int> m_answers;
    QList<Shown> m_shown;
};
