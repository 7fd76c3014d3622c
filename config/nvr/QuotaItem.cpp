#include "QuotaItem.h"
#include "ui_QuotaItem.h"

#include "Translate.h"

#include <QRegularExpressionValidator>

namespace {

constexpr qint64 kMegabytesPerGigabyte = 1024;

// The text as a whole number of gigabytes in megabytes; 0 when it is none.
qint64 megabytes(const QString &gigabytes)
{
    bool ok = false;
    const qint64 value = gigabytes.trimmed().toLongLong(&ok);
    return ok ? value * kMegabytesPerGigabyte : 0;
}

} // namespace

QuotaItem::QuotaItem(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::QuotaItem>())
{
    ui->setupUi(this);
    // Whole gigabytes without a leading zero; seven digits keep gigabytes x 1024 far
    // inside what the recorder and a JSON number carry.
    ui->edit_quota->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[1-9]|[1-9][0-9]+$")), ui->edit_quota));
    ui->edit_quota->setMaxLength(kMaxQuotaDigits);
    ui->label_3->setText(translate(QStringLiteral("NvrConfig.Occupy")));
}

QuotaItem::~QuotaItem() = default;

void QuotaItem::setChannel(int channel)
{
    m_channel = channel;
    ui->label_ch_name->setText(QStringLiteral("CAM%1").arg(channel));
}

void QuotaItem::setQuota(int gigabytes)
{
    m_deviceQuota.reset();
    ui->edit_quota->setText(QString::number(gigabytes));
}

void QuotaItem::setDeviceQuota(qint64 megabytes)
{
    ui->edit_quota->setText(QString::number(megabytes / kMegabytesPerGigabyte));
    m_deviceQuota = megabytes; // after setText, which clears the edited mark
}

void QuotaItem::clearQuota()
{
    m_deviceQuota.reset();
    ui->edit_quota->clear();
}

void QuotaItem::setUsedSpace(qint64 gigabytes)
{
    ui->label_occupy->setText(QString::number(gigabytes));
}

qint64 QuotaItem::quota() const
{
    if (m_deviceQuota && !ui->edit_quota->isModified())
        return *m_deviceQuota;
    return megabytes(ui->edit_quota->text());
}

qint64 QuotaItem::usedSpace() const
{
    return megabytes(ui->label_occupy->text());
}
