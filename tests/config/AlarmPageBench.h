#pragma once

// The camera's alarm pages in the camera dialog against the simulated camera: a page is
// opened by clicking its item, loaded at once, driven through its widgets by object
// name, and the dialog's own preview is the client's drawing preview.
#include "DeviceConfig.h"
#include "IpcPageBench.h"
#include "PlayWidget.h"
#include "SharedPreview.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTableWidget>
#include <QTreeWidget>

namespace alarmbench {

using namespace ipcbench;

const QString kActionTime = QStringLiteral("frmActionAlarmTimePara");
const QString kSounds = QStringLiteral("frmAudioAlarmCfg");
const QString kMotion = QStringLiteral("frmMotionDetPara");
const QString kPerson = QStringLiteral("frmVideoPersonPara");
const QString kLinkage = QStringLiteral("frmDetectLinkPara");
const QString kVolume = QStringLiteral("frmAudioPara");
const QString kAudition = QStringLiteral("frmSpeechAlarmCfg");

inline QJsonArray span(int bh, int bm, int eh, int em)
{
    return QJsonArray{bh, bm, eh, em};
}

// A day array: the spans, then empty slots up to eight.
inline QJsonArray day(QList<QJsonArray> spans = {})
{
    QJsonArray out;
    for (const QJsonArray &s : spans)
        out.append(s);
    while (out.size() < 8)
        out.append(span(0, 0, 0, 0));
    return out;
}

// Seven days, those given by index holding their spans.
inline QJsonArray week(const QMap<int, QList<QJsonArray>> &spans = {})
{
    QJsonArray out;
    for (int d = 0; d < 7; ++d)
        out.append(day(spans.value(d)));
    return out;
}

inline void send(QWidget *w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// A drag with the button held from one point to the other.
inline void drag(QWidget *w, QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, from, button, button);
    send(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, button);
    send(w, QEvent::MouseMove, to, Qt::NoButton, button);
    send(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}

// A grid of 18 rows of 22 cells, all 0.
inline QJsonArray zeroGrid()
{
    QJsonArray rows;
    for (int r = 0; r < PlayWidget::kGridRows; ++r) {
        QJsonArray row;
        for (int c = 0; c < PlayWidget::kGridColumns; ++c)
            row.append(0);
        rows.append(row);
    }
    return rows;
}

// The camera, its dialog with the client's preview, and the pages opened in it.
struct AlarmDialog {
    Camera cam;
    QPointer<DeviceConfig> dialog;

    ~AlarmDialog() { delete dialog.data(); }

    bool start()
    {
        if (!cam.start())
            return false;
        setSharedPreviewFactory(nullptr); // the dialog lends the client's preview
        dialog = new DeviceConfig(nullptr, kSerial, 3);
        dialog->show();
        return true;
    }

    QTreeWidgetItem *item(const QString &pageClass) const { return dialog->itemOfPage(pageClass); }

    // Clicks the page's item; the first time, the page loads at once.
    template <class Page>
    Page *open(const QString &pageClass)
    {
        auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("treeWidget_title"));
        emit tree->itemClicked(item(pageClass), 0);
        auto *page = qobject_cast<Page *>(dialog->page(pageClass));
        if (!page) {
            qWarning("no page %s", qPrintable(pageClass));
            return nullptr;
        }
        if (auto *timer = page->template findChild<QTimer *>(QStringLiteral("timer_first_load")); timer && timer->isActive())
            timer->start(0);
        if (!QTest::qWaitFor([page] { return page->isLoaded(); }, 20000))
            qWarning("the page did not load");
        return page;
    }

    // The page, its load having met the fault on the form (cleared afterwards).
    template <class Page>
    Page *openWithFault(const QString &pageClass, const QString &form, const QJsonObject &fault)
    {
        if (!cam.sim->setFault(form, fault))
            qWarning("the fault was not set");
        Page *page = open<Page>(pageClass);
        cam.sim->clearFaults();
        return page;
    }

    PlayWidget *preview() const
    {
        return dialog && dialog->preview() ? qobject_cast<PlayWidget *>(dialog->preview()->widget()) : nullptr;
    }
};

// The texts of a table's column, top to bottom.
inline QStringList column(QTableWidget *table, int c)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << (table->item(r, c) ? table->item(r, c)->text() : QString());
    return out;
}

inline QStringList items(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// The stored settings of one slot of a form kept per "Data" member.
inline QJsonObject slotOf(const Camera &cam, const QString &form, const QString &slot)
{
    return cam.sim->store(form).value(slot).toObject();
}

} // namespace alarmbench
