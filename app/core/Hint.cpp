#include "Hint.h"
#include "ui_Hint.h"

#include "Translate.h"

namespace {
Hint::ExecHook &execHook()
{
    static Hint::ExecHook hook;
    return hook;
}
} // namespace

Hint::Hint(QWidget *parent, bool showButtons)
    : QDialog(parent), ui(std::make_unique<Ui::Hint>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(translate(QStringLiteral("Hint.Hint")));
    ui->btn_confirm->setText(translate(QStringLiteral("Public.Confirm")));
    ui->btn_cancel->setText(translate(QStringLiteral("Public.Cancel")));
    ui->widget_btn->setVisible(showButtons);
    connect(ui->btn_confirm, &QPushButton::clicked, this, &Hint::slot_confirm);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &Hint::slot_cancel);
}

Hint::~Hint() = default;

void Hint::setText(const QString &text)
{
    ui->label->setText(text);
}

void Hint::setPlainText(const QString &text)
{
    ui->label->setTextFormat(Qt::PlainText);
    ui->label->setText(text);
}

QString Hint::text() const
{
    return ui->label->text();
}

bool Hint::buttonsShown() const
{
    return !ui->widget_btn->isHidden();
}

int Hint::exec()
{
    if (const ExecHook hook = execHook()) {
        const int answer = hook(*this);
        if (testAttribute(Qt::WA_DeleteOnClose))
            delete this;
        return answer;
    }
    return QDialog::exec();
}

void Hint::setExecHook(ExecHook hook)
{
    execHook() = std::move(hook);
}

void Hint::slot_confirm()
{
    accept();
}

void Hint::slot_cancel()
{
    close();
}
