/*
 * Turns a typed name into a strategy held by the engine. Confirming trims the name, picks the
 * drives and asks the engine to add it; success emits the filled StrategyInfo and closes with
 * Accepted, while each earlier exit leaves the dialog open.
 */
#include "AddStrategy.h"

#include "DriveSource.h"
#include "Hint.h"
#include "StorageManage.h"
#include "Translate.h"
#include "ui_AddStrategy.h"

AddStrategy::AddStrategy(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::AddStrategy>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // exec() deletes the dialog as it returns, so it must be created with new and not touched
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("RecordPlan.AddStrategy")));
    ui->label_name->setText(translate(QStringLiteral("RecordPlan.StrategyName")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    connect(ui->btn_confirm, SIGNAL(clicked()), this, SLOT(slot_confirm()));
    connect(ui->btn_cancel, SIGNAL(clicked()), this, SLOT(slot_cancel()));
}

AddStrategy::~AddStrategy() = default;

void AddStrategy::slot_confirm()
{
    StorageManage *engine = StorageManage::existingInstance();
    if (!engine)
        return;
    StrategyInfo info;
    info.name = ui->edit_name->text().trimmed();
    if (info.name.isEmpty()) {
        auto *hint = new Hint(this, false);
        hint->setText(translate(QStringLiteral("RecordPlan.StrategyNameEmpty")));
        hint->exec();
        return;
    }
    // Every drive but the system one, unless that is the only drive: a strategy on a
    // single-drive machine must still have somewhere to record.
    info.DiskPartition = StorageManage::defaultDiskPartition(engine->fixedDrives(), systemDriveRoot());
    if (!engine->addStrategy(info))
        return;
    // Sent before accept(), so a directly connected slot runs while the dialog still exists.
    emit sig_add_successed(info);
    accept();
}

void AddStrategy::slot_cancel()
{
    close();
}
