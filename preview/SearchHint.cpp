#include "SearchHint.h"

#include "DeviceRegistry.h"
#include "SearchWorker.h"
#include "Translate.h"
#include "ui_SearchHint.h"

#include <QMutexLocker>
#include <QTimer>

SearchHint::SearchHint(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint), ui(std::make_unique<Ui::SearchHint>())
{
    setAttribute(Qt::WA_DeleteOnClose);
    ui->setupUi(this);
    setWindowTitle(translate(QStringLiteral("Preview.SearchDevice")));
    ui->label->setText(translate(QStringLiteral("Preview.SearchingPleaseWait")));
    ui->label_time->setText(QString::number(remainingSeconds));
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SearchHint::slot_timeout);
    DeviceRegistry::setSearchCallback(&SearchHint::onSearchResult, this);
    DeviceRegistry::startSearch();
    timer->start(1000);
}

SearchHint::~SearchHint()
{
    if (timer)
        stopSearch();
}

void SearchHint::stopSearch()
{
    timer->stop();
    DeviceRegistry::stopSearch();
    DeviceRegistry::setSearchCallback(nullptr, nullptr);
    // The stop only reaches the worker's thread later; taking the callback from the
    // worker under its lock makes sure that no answer reaches this dialog any more.
    if (SearchWorker *worker = SearchWorker::instance())
        worker->setSearchCallback(nullptr, nullptr);
    delete timer;
    timer = nullptr;
}

void SearchHint::onSearchResult(OrvexClient_SearchDeviceInfo info, void *user)
{
    if (user)
        static_cast<SearchHint *>(user)->addResult(info);
}

void SearchHint::addResult(const OrvexClient_SearchDeviceInfo &info)
{
    // Devices answer with their serial number in either case; one device is one entry.
    const QString serial = info.serialNo.toLower();
    QMutexLocker lock(&resultsMutex);
    if (resultsBySerial.contains(serial))
        return;
    resultsBySerial.insert(serial, info);
    searchResults.append(info);
}

QList<OrvexClient_SearchDeviceInfo> SearchHint::results() const
{
    QMutexLocker lock(&resultsMutex);
    return searchResults;
}

void SearchHint::slot_timeout()
{
    --remainingSeconds;
    ui->label_time->setText(QString::number(remainingSeconds));
    if (remainingSeconds > 0)
        return;
    stopSearch();
    close();
    emit sig_search_stop(results());
}
