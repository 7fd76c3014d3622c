#pragma once

#include <QTableWidgetItem>

// A table cell that sorts addresses, serial numbers and versions as people read them:
// a shorter text comes first, texts of one length compare character by character
// (case-sensitive). So 192.168.1.9 sorts before 192.168.1.10.
class MyTableWidgetItem : public QTableWidgetItem
{
public:
    MyTableWidgetItem() : QTableWidgetItem(0) {}
    explicit MyTableWidgetItem(const QString &text) : QTableWidgetItem(text, 0) {}

    bool operator<(const QTableWidgetItem &other) const override;
    // The ordering itself, for texts outside a table.
    static bool lessThan(const QString &a, const QString &b);
};
