/*
 * Joins a serial number and a channel number into one text key and takes such a key apart again.
 */
#include "ChannelKey.h"

QString channelKey(const QString &serialNumber, int channel)
{
    return serialNumber + QLatin1Char('-') + QString::number(channel);
}

bool splitChannelKey(const QString &key, QString *serialNumber, int *channel)
{
    // "AB-12-3" gives "AB-12" and 3.
    const int dash = key.lastIndexOf(QLatin1Char('-'));
    if (dash <= 0)
        return false;
    const QString number = key.mid(dash + 1);
    // Digits only: no sign, no blanks, nothing toInt would also take.
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // An empty number gets through the loop above and fails here, as does one too large for int.
    bool ok = false;
    const int value = number.toInt(&ok);
    if (!ok)
        return false;
    if (serialNumber)
        *serialNumber = key.left(dash);
    if (channel)
        *channel = value;
    return true;
}
