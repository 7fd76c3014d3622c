/*
 * Shows a grid of channel boxes and converts between their checks and an array of 0 and 1. The
 * caller creates the boxes with initChannels, applies its earlier choice with setCopyChannels, and
 * reads the result with copyChannels; the order of m_boxes is the channel order throughout.
 */
#include "CopyChannel.h"
#include "ui_CopyChannel.h"

#include "Translate.h"

namespace {
constexpr int kBoxesPerRow = 8;
constexpr int kRowHeight = 40;
constexpr int kFixedHeight = 100; // All, Save and the margins
} // namespace

CopyChannel::CopyChannel(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::CopyChannel>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    setWindowTitle(translate(QStringLiteral("NvrConfig.CopyChannels")));
    ui->chx_all->setText(translate(QStringLiteral("DeviceConfig.All")));
    ui->btn_save->setText(translate(QStringLiteral("Public.Save")));
    connect(ui->chx_all, &QCheckBox::stateChanged, this, &CopyChannel::slot_state_changed);
    connect(ui->btn_save, &QPushButton::clicked, this, &CopyChannel::slot_save);
}

CopyChannel::~CopyChannel() = default;

// The grid fills row by row: box 8, the ninth, goes to row 1, column 0. The dialog owns the boxes,
// and m_boxes merely refers to them.
void CopyChannel::initChannels(int channelCount)
{
    for (int i = 0; i < channelCount; ++i) {
        auto *box = new QCheckBox(this);
        box->setFixedHeight(30);
        box->setText(QStringLiteral("CAM%1").arg(i + 1));
        ui->gl_channel->addWidget(box, i / kBoxesPerRow, i % kBoxesPerRow);
        m_boxes.append(box);
    }
    // An empty grid still counts as one row.
    const int rows = qMax(1, (channelCount + kBoxesPerRow - 1) / kBoxesPerRow);
    // Rounded up to full rows: nine channels give (9 + 7) / 8 = 2 rows and a height of 40 * 2 +
    // 100 = 180.
    setFixedHeight(kRowHeight * rows + kFixedHeight);
}

void CopyChannel::setCopyChannels(const QJsonArray &preset)
{
    // Starts false without boxes, so that an empty grid does not count as fully marked.
    bool allMarked = !m_boxes.isEmpty();
    for (int i = 0; i < m_boxes.size(); ++i) {
        const bool marked = preset.at(i).toInt() == 1;
        m_boxes.at(i)->setChecked(marked);
        allMarked = allMarked && marked;
    }
    // Done after the loop because checking All runs slot_state_changed, which checks every box; by
    // now they all are.
    if (allMarked)
        ui->chx_all->setChecked(true);
}

QJsonArray CopyChannel::copyChannels() const
{
    QJsonArray choice;
    for (const QCheckBox *box : m_boxes)
        choice.append(box->isChecked() ? 1 : 0);
    return choice;
}

void CopyChannel::slot_save()
{
    accept();
}

void CopyChannel::slot_state_changed(int)
{
    const bool checked = ui->chx_all->isChecked();
    for (QCheckBox *box : qAsConst(m_boxes))
        box->setChecked(checked);
}
