#pragma once

#include <QWidget>

#include <memory>
#include <optional>

namespace Ui {
class QuotaItem;
}

// One channel's row in the quota view of the disk-group page: "CAM<n>", its quota in
// whole gigabytes (at most seven digits, no leading zero) and the space its recordings
// take. Sizes come from the recorder in megabytes and are shown in whole gigabytes; a
// quota the operator did not touch reads back as the megabytes it came as, so the part
// below a gigabyte is not lost.
class QuotaItem : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxQuotaDigits = 7;

    explicit QuotaItem(QWidget *parent = nullptr);
    ~QuotaItem() override;

    void setChannel(int channel);
    int channel() const { return m_channel; }

    // Shows a quota given in gigabytes; it reads back as gigabytes x 1024.
    void setQuota(int gigabytes);
    // Shows the recorder's quota in whole gigabytes; it reads back as these megabytes
    // until the operator edits the field.
    void setDeviceQuota(qint64 megabytes);
    // Empties the field (a channel the recorder gave no quota).
    void clearQuota();
    void setUsedSpace(qint64 gigabytes);

    // Megabytes: as the recorder gave them, or the field's gigabytes x 1024 (0 when empty).
    qint64 quota() const;
    // Megabytes: the shown gigabytes x 1024.
    qint64 usedSpace() const;

private:
    std::unique_ptr<Ui::QuotaItem> ui;
    int m_channel = 0;
    std::optional<qint64> m_deviceQuota;
};
