#include "SearchWorker.h"

#include <QMutexLocker>

// The interface of the LAN search; its protocol work is still to come. Until then a
// search finds nothing and an IP-change request is not sent.

SearchWorker::SearchWorker(QObject *parent) : QObject(parent) {}
SearchWorker::~SearchWorker() = default;

void SearchWorker::setSearchCallback(SearchResultCallback callback, void *user)
{
    QMutexLocker lock(&m_mutex);
    m_callback = callback;
    m_callbackUser = user;
}

void SearchWorker::broadcastDatagram(const QByteArray &) {}
void SearchWorker::processReply(const QByteArray &) {}
void SearchWorker::slot_process10000Xml() {}
void SearchWorker::slot_process10001Xml() {}
void SearchWorker::slot_process20000Xml() {}
void SearchWorker::slot_listen() {}
void SearchWorker::slot_stoplisten() {}
void SearchWorker::slot_startSearch() {}
void SearchWorker::slot_stopSearch() { setSearchCallback(nullptr, nullptr); }
void SearchWorker::sendSearchBoardCast() {}
void SearchWorker::slot_start() {}
void SearchWorker::slot_sendModifyIpRequset(QByteArray) {}
void SearchWorker::slot_stopModifyIp() {}
