#pragma once

#include "StrategyInfo.h"

#include <QDialog>
#include <QList>

#include <memory>

class QCheckBox;

namespace Ui {
class StrategyPolicy;
}

// Edits the policy of one record strategy: what happens when its drives are full, the
// length of its files, the stream it records, audio, and the drives it records to (every
// fixed drive by its mount point, or the home folder for the system drive, with its free
// space). A drive of the strategy that is not present now is listed as such, ticked,
// and kept until the operator unticks it. Never changes the strategy's name or running
// state.
class StrategyPolicy : public QDialog
{
    Q_OBJECT
public:
    explicit StrategyPolicy(QWidget *parent = nullptr);
    ~StrategyPolicy() override;

    void setStrategyInfo(StrategyInfo info);

    // The text a drive's box shows: its folder and the room left on it.
    static QString driveText(const QString &root, qint64 bytesFree);
    // The text of a drive the strategy keeps while it is not present.
    static QString notPresentText(const QString &root);

public slots:
    void slot_save();
    void slot_cancel();

private:
    void initWidgets();

    std::unique_ptr<Ui::StrategyPolicy> ui;
    StrategyInfo strategyInfo;
    QList<QCheckBox *> driveBoxes;
};
