// The video pages' forms on their own: after setupUi alone, the fallback captions, the
// places and the fixed sizes.
#include "ui_EncodeSetting.h"
#include "ui_PrivacyZones.h"
#include "ui_TimeAndTitle.h"
#include "ui_VideoSetting.h"
#include "ui_VideoStatus.h"

#include <QtTest>

namespace {

// A widget's caption: a label's or button's text, a group box's title.
QString caption(const QWidget *w)
{
    // A widget is at most one of these three kinds, so the order of the casts does not matter. Any
    // other kind, and a null pointer, falls through to the null string, which compares equal to ""
    // in QCOMPARE.
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *g = qobject_cast<const QGroupBox *>(w))
        return g->title();
    return QString();
}

// Builds one page from the Form type alone, with no page class behind it, so what the tests see is
// what setupUi sets. The caller owns the page. An empty name leaves the naming to setupUi.
template <class Form>
std::unique_ptr<QWidget> built(const QString &name = QString())
{
    auto page = std::make_unique<QWidget>();
    // Has to come before setupUi, which gives the form's own name only to a widget whose object
    // name is still empty; sizes() checks both cases.
    page->setObjectName(name);
    // Form holds only pointers. The widgets setupUi makes are children of page, so they live on
    // after this local is gone.
    Form form;
    form.setupUi(page.get());
    // The page is not shown, so polishing is asked for here; otherwise the style could still
    // change fonts and other properties at a later moment.
    page->ensurePolished();
    return page;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls each test once per row
// of the slot with the same name plus _data. Each run builds its own page, so nothing carries over
// from one row to the next.
class TestIpcVideoForms : public QObject
{
    Q_OBJECT

private slots:
    void captions_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("text");
        const QList<std::tuple<const char *, const char *, QString>> rows = {
            {"TimeAndTitle", "gbx_time_title", "Time And Title"},
            {"TimeAndTitle", "label_multiline_osd", "Multi Line OSD"},
            {"TimeAndTitle", "btn_restore", "PushButton"},
            {"TimeAndTitle", "btn_color", ""},
            {"TimeAndTitle", "label_name", "Name"},
            {"TimeAndTitle", "label_osd", "Multiline OSD"},
            {"TimeAndTitle", "btn_osd_u", "U"},
            {"TimeAndTitle", "chx_osd", "Show Multi Line OSD"},
            {"TimeAndTitle", "gbx_display_control", "Display Position Control"},
            {"VideoSetting", "gbx_day_night", "Day&Night Mode"},
            {"VideoSetting", "label_switch_time", QString::fromUtf8("Switch Time\uff080-30\uff09")},
            {"VideoSetting", "label_day_night", QString::fromUtf8("Day-Night\uff080-255\uff09")},
            {"VideoSetting", "label_sharpness", "Sharpness(0-255)"},
            {"VideoSetting", "label_brightness", "Brightness(0-100)"},
            {"VideoSetting", "label_blacklight", "Backlight"},
            {"VideoSetting", "label_8", ":"},
            {"VideoSetting", "label_infrared", "InfraredLightReceive"},
            {"EncodeSetting", "label_i_frame_interval", "I Frame Interval"},
            {"EncodeSetting", "label_bitrate_sub", "Kbps"},
            {"PrivacyZones", "chx_enable", "Enable"},
            {"VideoStatus", "gbx_encode_setting", "Encode Setting"},
        };
        // The row's name joins form and widget, as in "VideoSetting label_8", so a failure tells
        // which caption is wrong.
        for (const auto &[form, widget, text] : rows)
            QTest::addRow("%s %s", form, widget) << form << widget << text;
    }

    void captions()
    {
        QFETCH(QString, form);
        QFETCH(QString, widget);
        QFETCH(QString, text);
        // VideoStatus is the fallback for any form name not tested above it, so a new form needs
        // its own branch here and in places().
        std::unique_ptr<QWidget> page = form == "TimeAndTitle"    ? built<Ui::TimeAndTitle>()
                                        : form == "VideoSetting"  ? built<Ui::VideoSetting>()
                                        : form == "EncodeSetting" ? built<Ui::EncodeSetting>()
                                        : form == "PrivacyZones"  ? built<Ui::PrivacyZones>()
                                                                  : built<Ui::VideoStatus>();
        // The search goes through all levels, so widgets inside group boxes are found by name as
        // well.
        auto *w = page->findChild<QWidget *>(widget);
        QVERIFY(w);
        QCOMPARE(caption(w), text);
        // The title that setupUi leaves is the form's own name. It also proves the right form was
        // built: both EncodeSetting and VideoStatus have a gbx_encode_setting.
        QCOMPARE(page->windowTitle(), form);
    }

    void places_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("widget");
        // Each rectangle is x, y, width, height, relative to the widget's parent. The numbers hang
        // together: in VideoSetting the left column ends at 310 + 450 = 760, the right one at 660
        // + 100 = 760, and Save follows 20 lower at 780. Moving one box therefore means moving the
        // ones below it.
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("tat video") << "TimeAndTitle" << "widget_video" << QRect(370, 0, 360, 270);
        QTest::newRow("tat left") << "TimeAndTitle" << "gbx_time_title" << QRect(0, 0, 360, 695);
        QTest::newRow("tat right") << "TimeAndTitle" << "gbx_display_control" << QRect(370, 280, 360, 415);
        QTest::newRow("tat save") << "TimeAndTitle" << "btn_save" << QRect(0, 715, 80, 30);
        QTest::newRow("vs day night") << "VideoSetting" << "gbx_day_night" << QRect(0, 0, 360, 300);
        QTest::newRow("vs video") << "VideoSetting" << "widget_video" << QRect(370, 0, 360, 270);
        QTest::newRow("vs advanced") << "VideoSetting" << "gbx_advanced" << QRect(0, 310, 360, 450);
        QTest::newRow("vs exposure") << "VideoSetting" << "gbx_exposure" << QRect(370, 280, 360, 220);
        QTest::newRow("vs light") << "VideoSetting" << "gbx_light" << QRect(370, 510, 360, 140);
        QTest::newRow("vs gamma") << "VideoSetting" << "gbx_gamma" << QRect(370, 660, 360, 100);
        QTest::newRow("vs save") << "VideoSetting" << "btn_save" << QRect(0, 780, 80, 30);
        QTest::newRow("enc main video") << "EncodeSetting" << "widget_main_video" << QRect(0, 0, 360, 270);
        QTest::newRow("enc sub video") << "EncodeSetting" << "widget_sub_video" << QRect(370, 0, 360, 270);
        QTest::newRow("enc group") << "EncodeSetting" << "gbx_encode_setting" << QRect(0, 280, 730, 430);
        QTest::newRow("enc save") << "EncodeSetting" << "btn_save" << QRect(0, 730, 80, 30);
        QTest::newRow("pz draw") << "PrivacyZones" << "btn_draw" << QRect(230, 0, 60, 30);
        QTest::newRow("pz clear") << "PrivacyZones" << "btn_clear" << QRect(300, 0, 60, 30);
        QTest::newRow("pz video") << "PrivacyZones" << "widget_video" << QRect(0, 50, 360, 270);
        QTest::newRow("pz save") << "PrivacyZones" << "btn_save" << QRect(0, 340, 80, 30);
        QTest::newRow("vst group") << "VideoStatus" << "gbx_encode_setting" << QRect(0, 0, 730, 305);
    }

    void places()
    {
        QFETCH(QString, form);
        QFETCH(QString, widget);
        QFETCH(QRect, geometry);
        std::unique_ptr<QWidget> page = form == "TimeAndTitle"    ? built<Ui::TimeAndTitle>()
                                        : form == "VideoSetting"  ? built<Ui::VideoSetting>()
                                        : form == "EncodeSetting" ? built<Ui::EncodeSetting>()
                                        : form == "PrivacyZones"  ? built<Ui::PrivacyZones>()
                                                                  : built<Ui::VideoStatus>();
        auto *w = page->findChild<QWidget *>(widget);
        // QVERIFY leaves the slot on failure, so the geometry is not read through a null pointer.
        QVERIFY(w);
        QCOMPARE(w->geometry(), geometry);
    }

    // Fixed sizes inside the groups, the form sizes, and the form's own name.
    void sizes()
    {
        auto tat = built<Ui::TimeAndTitle>();
        QCOMPARE(tat->size(), QSize(729, 760));
        QCOMPARE(tat->objectName(), QStringLiteral("TimeAndTitle"));
        // Equal minimum and maximum sizes are what makes a button fixed, so both are checked.
        for (const char *b : {"btn_name_u", "btn_dt_r", "btn_osd_l"}) {
            QCOMPARE(tat->findChild<QWidget *>(b)->minimumSize(), QSize(45, 30));
            QCOMPARE(tat->findChild<QWidget *>(b)->maximumSize(), QSize(45, 30));
        }
        QCOMPARE(tat->findChild<QWidget *>("edit_multiline_osd")->maximumSize(), QSize(180, 150));
        auto *title = tat->findChild<QLineEdit *>("edit_title");
        QCOMPARE(title->maxLength(), 60);
        // The limit is tried with real key events too: of 61 typed characters 60 stay.
        QTest::keyClicks(title, QString(61, 'x'));
        QCOMPARE(title->text().size(), 60);
        // The form brings no entries for this list; they are left to the code that uses the form.
        QCOMPARE(tat->findChild<QComboBox *>("cbx_brightness")->count(), 0);

        // A name set before setupUi stays, and only the unnamed page built next takes the form's
        // name.
        auto named = built<Ui::VideoSetting>(QStringLiteral("mine"));
        QCOMPARE(named->objectName(), QStringLiteral("mine"));
        auto vs = built<Ui::VideoSetting>();
        QCOMPARE(vs->size(), QSize(730, 822));
        QCOMPARE(vs->objectName(), QStringLiteral("VideoSetting"));
        QCOMPARE(vs->findChild<QWidget *>("cbx_begin_hour")->maximumSize(), QSize(50, 30));
        QCOMPARE(vs->findChild<QWidget *>("cbx_custom_2")->maximumSize(), QSize(60, 30));
        // The separator's font is set on the label itself. The plain label_mode below shows that
        // bold does not come from the page as a whole.
        const QFont sep = vs->findChild<QLabel *>("label_10")->font();
        QCOMPARE(sep.pointSize(), 10);
        QVERIFY(sep.bold());
        QVERIFY(!vs->findChild<QLabel *>("label_mode")->font().bold());

        auto enc = built<Ui::EncodeSetting>();
        QCOMPARE(enc->size(), QSize(730, 825));
        QCOMPARE(enc->findChild<QLineEdit *>("edit_i_frame_sub")->maxLength(), 60);
        QCOMPARE(enc->findChild<QWidget *>("cbx_bitrate_main")->maximumSize(), QSize(170, 30));
        QCOMPARE(enc->findChild<QWidget *>("edit_bitrate_main")->maximumSize(), QSize(50, 30));
        // The temporary page lives until the whole comparison is done, so its size can be read
        // without a variable.
        QCOMPARE(built<Ui::PrivacyZones>()->size(), QSize(663, 584));
        QCOMPARE(built<Ui::VideoStatus>()->size(), QSize(730, 587));
    }
};

// Widgets need a QApplication, which this macro creates before running the class. The moc output
// is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestIpcVideoForms)
#include "tst_ipcvideoforms.moc"
