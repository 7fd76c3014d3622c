#pragma once

#include "SearchDeviceInfo.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QMutex>

#include <memory>

class QTimer;

namespace Ui {
class SearchHint;
}

// The modal countdown window of a LAN search: runs the registry's search for ten
// seconds, keeps the first answer of every serial number and hands the list on through
// sig_search_stop. Closed early, it stops the search and hands nothing on.
class SearchHint : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kSeconds = 10;

    explicit SearchHint(QWidget *parent = nullptr);
    ~SearchHint() override;

    // The search-result callback; user is the dialog. Runs on the search thread.
    static void onSearchResult(OrvexClient_SearchDeviceInfo info, void *user);
    void addResult(const OrvexClient_SearchDeviceInfo &info);
    QList<OrvexClient_SearchDeviceInfo> results() const;

signals:
    void sig_search_stop(QList<OrvexClient_SearchDeviceInfo> devices);

public slots:
    void slot_timeout();

private:
    void stopSearch();

    std::unique_ptr<Ui::SearchHint> ui;
    int remainingSeconds = kSeconds;
    QTimer *timer = nullptr;
    mutable QMutex resultsMutex;
    QList<OrvexClient_SearchDeviceInfo> searchResults;
    // Serial number in lower case to the first answer with it.
    QMap<QString, OrvexClient_SearchDeviceInfo> resultsBySerial;
};
