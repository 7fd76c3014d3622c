#pragma once

#include "StrategyChannel.h"
#include "StrategyInfo.h"

#include <QDialog>
#include <QList>

#include <memory>

namespace Ui {
class AddChannel;
}

// Offers every channel of every registered device that no strategy holds yet and adds
// the selected ones to one strategy.
class AddChannel : public QDialog
{
    Q_OBJECT
public:
    AddChannel(QList<StrategyChannel> usedChannels, StrategyInfo strategyInfo, QWidget *parent = nullptr);
    ~AddChannel() override;

    // The text of a device type code; empty outside 1-16.
    static QString deviceTypeText(int deviceType);

public slots:
    void slot_cancel();
    void slot_comfirm();

private:
    void initWidgets();
    void fillChannelTable();
    void fitShortColumns();
    void appendRow(const QStringList &texts, int channel);

    std::unique_ptr<Ui::AddChannel> ui;
    QList<StrategyChannel> usedChannels;
    StrategyInfo strategyInfo;
};
