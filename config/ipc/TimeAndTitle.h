#pragma once

#include "ConfigPage.h"
#include "ControlBaseline.h"
#include "SharedPreview.h"

#include <memory>

namespace Ui {
class TimeAndTitle;
}
class QComboBox;

// The texts the camera writes into its video: the title, the date and time stamp and a
// multi-line text, their sizes, positions and colour, and four image values. Positions,
// nudges and image values go to the camera at once; the rest waits for Save, which
// writes the single-line form and then the multi-line one.
class TimeAndTitle : public ConfigPage, public PreviewPage
{
    Q_OBJECT
public:
    // The longest multi-line text the page shows; a camera's longer one is refused.
    static constexpr int kMaxMultiLineText = 1024;

    TimeAndTitle(QWidget *parent, const QString &deviceId, int deviceType);
    ~TimeAndTitle() override;

    void takePreview(QWidget *preview) override;

public slots:
    void slot_save();
    void slot_restore();
    void slot_change_color();
    void slot_current_index_changed(int);
    void slot_current_effect_changed(int);
    void slot_current_location_changed(int index);
    void slot_name_location_offset();
    void slot_dt_location_offset();
    void slot_osd_location_offset();

protected:
    void load() override;

private:
    // One text's position: its box, nudge widget, object, keys and form.
    struct Position {
        QComboBox *box;
        QWidget *nudges;
        QString object;
        QString locationKey;
        QString xKey;
        QString yKey;
        QString form;
        const char *setFailedKey;
    };
    void applyTexts();
    void fillOptions();
    void connectControls();
    bool loadSingle();
    bool loadMulti();
    bool loadEffect();
    const Position *positionOf(const QObject *box) const;
    void nudge(const Position &p);
    // Sends {object: members} to the form; true on "Result" 0. A refusal is told.
    bool sendSet(const QString &form, const QString &object, const QJsonObject &members, const char *failedKey);
    QJsonObject kept(const QObject *holder) const;
    void keep(QObject *holder, const QJsonObject &object);
    void rememberShown();

    std::unique_ptr<Ui::TimeAndTitle> ui;
    QList<Position> m_positions;
    ControlBaseline m_shown;
    bool m_singleRead = false;
    bool m_multiSupported = true;
    bool m_multiRefused = false; // its text was longer than the page holds
    bool m_effectRead = false;
};
