#pragma once

#include "StrategyInfo.h"

#include <QDialog>

#include <memory>

namespace Ui {
class AddStrategy;
}

// Asks for the name of a new record strategy and adds it to the engine with the default
// policy, recording on the drives the engine's own default strategy would take. Stays
// open when the engine refuses the name (one that exists already).
class AddStrategy : public QDialog
{
    Q_OBJECT
public:
    explicit AddStrategy(QWidget *parent = nullptr);
    ~AddStrategy() override;

signals:
    void sig_add_successed(StrategyInfo info);

public slots:
    void slot_confirm();
    void slot_cancel();

private:
    std::unique_ptr<Ui::AddStrategy> ui;
};
