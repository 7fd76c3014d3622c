#pragma once

#include "ClientDb.h"
#include "Globals.h"
#include "MulitWindow.h"
#include "Preview.h"
#include "RtspClient.h"
#include "StreamManager.h"
#include "TreeFixture.h"

#include <QSignalSpy>

#include <memory>

// The preview page over a registry the test fills itself (nothing loaded, nothing
// polled) and a fresh program folder. Opens the grid asks for are recorded from the
// grid's request to its stream worker: (serial, channel, pane).
struct PageFixture
{
    TreeFixture tree;
    std::unique_ptr<Preview> page;
    std::unique_ptr<QSignalSpy> requests;

    static void initStreams()
    {
        Mavo_RTSPClient_Init(1);
        StreamManager::init();
    }

    void setUp() { tree.setUp(); }

    Preview *makePage()
    {
        tree.build();
        page = std::make_unique<Preview>();
        page->resize(1200, 700);
        page->show();
        requests = std::make_unique<QSignalSpy>(page->grid(), &MulitWindow::sig_open_realTime_by_thread);
        return page.get();
    }

    void tearDown()
    {
        requests.reset();
        page.reset();
        tree.tearDown();
    }

    // "serial-channel@pane" of every open asked for since the last take.
    QStringList requested() const
    {
        QStringList out;
        for (const QList<QVariant> &r : *requests)
            out << QStringLiteral("%1-%2@%3").arg(r.at(0).toString()).arg(r.at(1).toInt()).arg(r.at(3).toInt());
        return out;
    }
    QStringList takeRequests()
    {
        const QStringList out = requested();
        requests->clear();
        return out;
    }

    static QString config(const QString &key) { return ClientDb::configValue(QStringLiteral("Preview"), key); }
    static void setConfig(const QString &key, const QString &value)
    {
        ClientDb::deleteConfig(QStringLiteral("Preview"), key);
        ClientDb::insertConfig(QStringLiteral("Preview"), key, value);
    }
};
