#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class MyTab;
}

// A tab that switches on hover: it emits sig_enter with its name when the pointer enters
// it, and its owner selects the page of that name and restyles the tabs through
// setSelected. The tab keeps no selected state of its own beyond its style sheet.
class MyTab : public QWidget
{
    Q_OBJECT
public:
    explicit MyTab(QWidget *parent = nullptr);
    ~MyTab() override;

    // The name sig_enter carries.
    void setName(const QString &name);
    QString name() const { return m_name; }
    // The caption; owners pass a translated text.
    void setText(const QString &text);
    QString text() const;
    // Selected: a light frame whose edge towards the page (side: "bottom", "right", ...)
    // is white, and a blue caption. Not selected: no frame, grey caption.
    void setSelected(bool selected, const QString &side);

signals:
    void sig_enter(QString name);

protected:
    void enterEvent(QEvent *event) override;

private:
    std::unique_ptr<Ui::MyTab> ui;
    QString m_name;
};
