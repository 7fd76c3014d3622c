#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class MyTab;
}

// A fixed-size tab with one centred caption. Tabs switch on hover: entering a tab emits
// sig_enter with its name, and the owner switches to that page and redraws the tabs
// through setSelected. The tab keeps no selected state of its own.
class MyTab : public QWidget
{
    Q_OBJECT
public:
    explicit MyTab(QWidget *parent = nullptr);
    ~MyTab() override;

    void setName(const QString &name);
    QString name() const { return m_name; }
    void setText(const QString &text);
    QString text() const;
    // Selected: a frame whose edge on side (towards the page) is open; otherwise none.
    void setSelected(bool selected, const QString &side);

signals:
    void sig_enter(QString name);

protected:
    void enterEvent(QEvent *event) override;

private:
    std::unique_ptr<Ui::MyTab> ui;
    QString m_name;
};
