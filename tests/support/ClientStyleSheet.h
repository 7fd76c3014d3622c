#pragma once

#include <QApplication>
#include <QFile>
#include <QString>

// The client's own style sheet on the application for the life of the object, as the
// client runs with it, and the plain style again afterwards: for tests of what the sheet
// changes on screen (frames, padding, indicators).
class ClientStyleSheet
{
public:
    ClientStyleSheet()
    {
        QFile qss(QStringLiteral(ORVEX_SOURCE_DIR "/resources/qss/orvexclient.qss"));
        m_loaded = qss.open(QIODevice::ReadOnly);
        if (m_loaded)
            qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    }
    ~ClientStyleSheet() { qApp->setStyleSheet(QString()); }
    ClientStyleSheet(const ClientStyleSheet &) = delete;
    ClientStyleSheet &operator=(const ClientStyleSheet &) = delete;

    // The sheet was read and is in force.
    bool loaded() const { return m_loaded; }

private:
    bool m_loaded = false;
};
