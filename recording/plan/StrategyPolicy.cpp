#include "StrategyPolicy.h"

#include "DriveChoice.h"
#include "DriveLook.h"
#include "DriveSource.h"
#include "RecordingDrives.h"
#include "Hint.h"
#include "StorageManage.h"
#include "Translate.h"
#include "ui_StrategyPolicy.h"

#include <QCheckBox>
#include <QHash>
#include <QStyledItemDelegate>

namespace {

const QString kRootSeparator = QStringLiteral("--");
const char *const kRootProperty = "driveRoot";
const char *const kNotPresentProperty = "driveNotPresent";
constexpr int kBoxesPerRow = 1;   // a folder with its free space is a long text

} // namespace

StrategyPolicy::StrategyPolicy(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::StrategyPolicy>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    initWidgets();
    connect(ui->btn_save, SIGNAL(clicked()), this, SLOT(slot_save()));
    connect(ui->btn_cancel, SIGNAL(clicked()), this, SLOT(slot_cancel()));
}

StrategyPolicy::~StrategyPolicy() = default;

QString StrategyPolicy::driveText(const QString &root, qint64 bytesFree)
{
    QString folder = root;
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (bytesFree < 0)
        return folder;
    const double gb = double(bytesFree) / (1024.0 * 1024.0 * 1024.0);
    return translate(QStringLiteral("RecordPlan.DriveFree")).arg(folder, QString::number(gb, 'f', 1));
}

void StrategyPolicy::initWidgets()
{
    setWindowTitle(translate(QStringLiteral("RecordPlan.Config")));
    ui->groupBox_save_policy->setTitle(translate(QStringLiteral("RecordPlan.SavePolicy")));
    ui->radioButton_delete_old->setText(translate(QStringLiteral("RecordPlan.DeleteTheOld")));
    ui->radioButton_stop_video->setText(translate(QStringLiteral("RecordPlan.StopTheVideo")));
    ui->groupBox_file_config->setTitle(translate(QStringLiteral("RecordPlan.FileConfig")));
    ui->label_single_file_time->setText(translate(QStringLiteral("RecordPlan.SingleFileTime")));
    ui->label_min->setText(translate(QStringLiteral("RecordPlan.Min")));
    ui->label_stream_type->setText(translate(QStringLiteral("RecordPlan.StreamType")));
    ui->checkBox_record_audio->setText(translate(QStringLiteral("RecordPlan.RecordAudio")));
    ui->groupBox_save_path->setTitle(translate(QStringLiteral("RecordPlan.SavePath")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));

    auto *delegate = new QStyledItemDelegate(this);
    ui->comboBox_single_file_time->setItemDelegate(delegate);
    ui->comboBox_stream_type->setItemDelegate(delegate);
    for (int minutes : {5, 10, 20, 30, 40, 50, 60})
        ui->comboBox_single_file_time->addItem(QString::number(minutes), minutes);
    ui->comboBox_single_file_time->setCurrentIndex(0);
    ui->comboBox_stream_type->addItem(translate(QStringLiteral("Preview.MainStream")), 0);
    ui->comboBox_stream_type->addItem(translate(QStringLiteral("Preview.SubStream")), 1);
    ui->comboBox_stream_type->setMaximumWidth(QWIDGETSIZE_MAX);
    ui->comboBox_stream_type->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    StorageManage *engine = StorageManage::existingInstance();
    const QStringList roots = engine ? engine->fixedDrives() : QStringList();
    const DriveSource &drives = DriveSource::instance();
    for (int i = 0; i < roots.size(); ++i) {
        auto *box = new QCheckBox(this);
        box->setText(driveText(roots.at(i), drives.bytesAvailable(roots.at(i))));
        box->setToolTip(roots.at(i));
        box->setProperty(kRootProperty, roots.at(i));
        box->setChecked(false);
        ui->gridLayout->addWidget(box, i / kBoxesPerRow, i % kBoxesPerRow);
        driveBoxes.append(box);
    }
}

void StrategyPolicy::setStrategyInfo(StrategyInfo info)
{
    strategyInfo = info;
    if (info.storageStrategy == 0)
        ui->radioButton_delete_old->setChecked(true);
    else if (info.storageStrategy == 1)
        ui->radioButton_stop_video->setChecked(true);
    ui->checkBox_record_audio->setChecked(info.saveAudio);
    const int fileIndex = ui->comboBox_single_file_time->findText(QString::number(info.fileDuration / 60));
    if (fileIndex >= 0)
        ui->comboBox_single_file_time->setCurrentIndex(fileIndex);
    ui->comboBox_stream_type->setCurrentIndex(info.streamType);
    // The strategy's drives are looked at together, each on a thread of its own: a look
    // may write a drive's marker back, and a drive that does not answer would hold the
    // dialog. One that has not answered within the look's grace is shown as not present,
    // and stays as it was chosen.
    const QStringList parts = info.DiskPartition.split(kRootSeparator);
    const QList<DriveEntry> mounted = DriveSource::instance().mountTable();
    QHash<QString, std::shared_ptr<DriveLook>> looks;
    for (const QString &part : parts) {
        if (part.isEmpty() || looks.contains(part))
            continue;
        auto look = std::make_shared<DriveLook>(part);
        look->ask(mounted);
        looks.insert(part, look);
    }
    for (const QString &part : parts) {
        if (part.isEmpty())
            continue;
        QCheckBox *found = nullptr;
        for (QCheckBox *box : qAsConst(driveBoxes)) {
            if (box->property(kRootProperty).toString() == part) {
                found = box;
                break;
            }
        }
        // A drive of the strategy that is not there now (an unplugged disk) stays in it
        // until the operator takes it out: saving the policy must not drop it. A listed
        // folder whose filesystem has become another mount is there, and the Save takes
        // it as it is now.
        const DriveLook::Answer answer = looks.value(part)->answer(DriveLook::kGraceMs);
        const bool there = answer == DriveLook::Answer::Present
                           || (answer == DriveLook::Answer::Absent && RecordingDrives::isOnAnotherMount(part));
        if (!found || !there) {
            if (!found) {
                found = new QCheckBox(this);
                found->setToolTip(part);
                found->setProperty(kRootProperty, part);
                const int i = driveBoxes.size();
                ui->gridLayout->addWidget(found, i / kBoxesPerRow, i % kBoxesPerRow);
                driveBoxes.append(found);
            }
            found->setText(notPresentText(part));
            found->setProperty(kNotPresentProperty, true);
        }
        found->setChecked(true);
    }
}

QString StrategyPolicy::notPresentText(const QString &root)
{
    return translate(QStringLiteral("RecordPlan.DriveNotPresent")).arg(driveText(root, -1));
}

void StrategyPolicy::slot_save()
{
    StrategyInfo info;
    info.name = strategyInfo.name;
    info.startRun = strategyInfo.startRun;
    info.saveAudio = ui->checkBox_record_audio->checkState() != Qt::Unchecked;
    if (ui->radioButton_delete_old->isChecked())
        info.storageStrategy = 0;
    else if (ui->radioButton_stop_video->isChecked())
        info.storageStrategy = 1;
    else
        info.storageStrategy = 0;
    info.fileDuration = ui->comboBox_single_file_time->currentData(Qt::UserRole).toInt() * 60;
    info.streamType = ui->comboBox_stream_type->currentIndex() < 0
                          ? 0
                          : ui->comboBox_stream_type->currentData(Qt::UserRole).toInt();
    // The drives kept keep the operator's order; those newly ticked follow in the
    // order shown.
    QStringList checked;
    QStringList notPresent;
    for (QCheckBox *box : qAsConst(driveBoxes)) {
        if (!box->isChecked())
            continue;
        checked.append(box->property(kRootProperty).toString());
        if (box->property(kNotPresentProperty).toBool())
            notPresent.append(checked.last());
    }
    QStringList roots;
    for (const QString &part : strategyInfo.DiskPartition.split(kRootSeparator)) {
        if (checked.contains(part) && !roots.contains(part))
            roots.append(part);
    }
    for (const QString &root : qAsConst(checked)) {
        if (!roots.contains(root))
            roots.append(root);
    }
    info.DiskPartition = roots.join(kRootSeparator);

    StorageManage *engine = StorageManage::existingInstance();
    if (!engine)
        return;
    // The drives ticked are the filesystems listed now; those not present keep what
    // they were when chosen. A drive that does not answer is noted once it does: the
    // Save does not wait for it.
    DriveChoice::choose(roots, notPresent);
    if (!engine->setStrategyInfo(info)) {
        // The engine keeps the stored policy; the operator may try again or cancel.
        auto *hint = new Hint(this, false);
        hint->setText(translate(QStringLiteral("RecordPlan.PolicySaveFailed")));
        hint->exec();
        return;
    }
    accept();
}

void StrategyPolicy::slot_cancel()
{
    close();
}
