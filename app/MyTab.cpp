/*
 * Reports hovering by name and shows selection through a style sheet; the name is kept apart from
 * the visible caption, which lives in the label.
 */
#include "MyTab.h"
#include "ui_MyTab.h"

MyTab::MyTab(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::MyTab>())
{
    ui->setupUi(this);
}

MyTab::~MyTab() = default;

void MyTab::setName(const QString &name)
{
    m_name = name;
}

void MyTab::setText(const QString &text)
{
    ui->label->setText(text);
}

QString MyTab::text() const
{
    return ui->label->text();
}

void MyTab::setSelected(bool selected, const QString &side)
{
    // The side's rule follows the general border and overrides it: "bottom" yields border-bottom
    // in white, the other three edges staying grey.
    if (selected)
        setStyleSheet(QStringLiteral("QWidget{border: 1px solid #e1e4ed;border-%1: 1px solid #fff;}QLabel{color: #0f87fe;}")
                          .arg(side));
    else
        setStyleSheet(QStringLiteral("QWidget{border: none;}QLabel{color: #70778c;}"));
}

void MyTab::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    emit sig_enter(m_name);
}
