// The audio page against the simulated camera: what the load shows, that a slider sends
// nothing until Save, what a save sends, and the load's and save's failures.
#include "AudioSetting.h"
#include "IpcPageBench.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

using namespace ipcbench;

namespace {

const QString kAudio = QStringLiteral("frmAudioPara");

// Bundles one camera with the page opened on it. The page pointer is null until open() runs, so
// the lookup helpers may be used only after that; each test makes its own bench and starts the
// camera first.
struct AudioBench {
    Camera cam;
    AudioSetting *page = nullptr;

    AudioSetting *open() { return page = cam.open<AudioSetting>(); }
    QSlider *slider(const char *name) const { return child<QSlider>(page, name); }
    QString label(const char *name) const { return child<QLabel>(page, name)->text(); }
    QComboBox *source() const { return child<QComboBox>(page, "cbx_audio_source"); }
};

} // namespace

class TestIpcAudioSetting : public QObject
{
    Q_OBJECT
    std::unique_ptr<TempProgramDir> m_dir;

private slots:
    void initTestCase() { m_dir = englishTexts(); }

    // Loaded values; a moved slider changes its number and sends nothing until Save,
    // which sends the form read with that value, unknown keys included.
    void sliderSendsOnSave()
    {
        AudioBench b;
        QVERIFY(b.cam.start());
        // Created before the page opens, so a message shown during the load would be counted too.
        // The exact list compared after the save therefore also proves that the load was silent.
        HintSeam seam;
        b.open();
        // A copy of the camera's form before any change, used as the base for what the save should
        // send.
        const QJsonObject read = b.cam.sim->store(kAudio);
        QCOMPARE(b.cam.sent(kAudio), QList<QJsonObject>{readRequest()});
        QCOMPARE(b.source()->currentText(), text("DeviceConfig.MicIn"));
        QCOMPARE(b.slider("hs_acqisition")->value(), 60);
        QCOMPARE(b.label("label_acquisition_value"), QStringLiteral("60"));
        QCOMPARE(b.slider("hs_play")->value(), 80);
        QCOMPARE(b.label("label_play_value"), QStringLiteral("80"));
        QCOMPARE(b.page->size(), QSize(730, 564));

        b.slider("hs_play")->setValue(35);
        QCOMPARE(b.label("label_play_value"), QStringLiteral("35"));
        // Gives the event loop 50 ms to deliver a delayed or queued send. Checking at once could
        // pass even if the slider did trigger a request; the count of 1 is the load's read.
        QTest::qWait(50);
        QCOMPARE(b.cam.sent(kAudio).size(), 1);
        click(b.page, "btn_save");
        QJsonObject expected = read;
        expected["AudioOutVol"] = 35;
        // Starting at 1 leaves out the load's read, so the list must hold exactly one write and no
        // second read.
        QCOMPARE(b.cam.sent(kAudio, 1), QList<QJsonObject>{writeRequest(expected)});
        QCOMPARE(b.cam.sim->store(kAudio), expected);
        QCOMPARE(seam.texts(), trList({"DeviceConfig.SaveSuccess"}));

        // The expected form still carries AudioOutVol 35 from the first save, so a second save has
        // to build on the values last written, not on those first loaded.
        b.source()->setCurrentIndex(0);
        click(b.page, "btn_save");
        expected["AudioSource"] = 0;
        QCOMPARE(b.cam.written(kAudio), expected);
    }

    // Values the controls cannot show go back as read unless their control is changed.
    void outOfRangeGoesBackAsRead()
    {
        AudioBench b;
        QVERIFY(b.cam.start());
        QJsonObject read = b.cam.sim->store(kAudio);
        read["AudioSource"] = 5;
        read["AudioInVol"] = 150;
        read.remove("AudioOutVol"); // a missing key reads 0
        QVERIFY(b.cam.sim->setStore(kAudio, read));
        HintSeam seam;
        b.open();
        QCOMPARE(b.source()->currentIndex(), -1);
        // The slider stops at 100 while the label shows the raw 150. A save that took its value
        // from the slider would therefore write 100 and alter a setting nobody touched.
        QCOMPARE(b.slider("hs_acqisition")->value(), 100);
        QCOMPARE(b.label("label_acquisition_value"), QStringLiteral("150"));
        QCOMPARE(b.label("label_play_value"), QStringLiteral("0"));
        click(b.page, "btn_save");
        // The form must match exactly: AudioSource stays 5, AudioInVol stays 150, and AudioOutVol
        // stays absent although its label shows 0.
        QCOMPARE(b.cam.written(kAudio), read);

        // Moving one slider replaces 150 with 90 and nothing else; the source of 5 and the missing
        // key still go back as they were read.
        b.slider("hs_acqisition")->setValue(90);
        click(b.page, "btn_save");
        QJsonObject expected = read;
        expected["AudioInVol"] = 90;
        QCOMPARE(b.cam.written(kAudio), expected);
        QCOMPARE(seam.count(), 2);
    }

    // The read's failures: told, the widgets as built and disabled, nothing writable.
    void loadFailures_data() { faultRows(); }

    void loadFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        AudioBench b;
        QVERIFY(b.cam.start());
        // Set before the page opens, so that the load's own read meets the fault.
        QVERIFY(b.cam.sim->setFault(kAudio, fault));
        HintSeam seam;
        b.open();
        // A reply without its result still counts as a successful load: no message appears and
        // Save stays enabled, so the checks further down do not apply to this row.
        if (fault.contains("dropResult")) {
            QVERIFY(seam.texts().isEmpty());
            QVERIFY(child<QPushButton>(b.page, "btn_save")->isEnabled());
            return;
        }
        // The fault's usable flag picks the text: the page's own failure message when true, the
        // row's frameText when false.
        QCOMPARE(seam.texts(), QStringList{usable ? text("DeviceConfig.GetAudioSettingFailed") : frameText});
        QCOMPARE(b.source()->currentIndex(), 0);
        QCOMPARE(b.slider("hs_play")->value(), 0);
        // An empty label tells an unfilled page from a loaded zero, since a load that finds no
        // value shows "0".
        QVERIFY(b.label("label_play_value").isEmpty());
        QVERIFY(!child<QPushButton>(b.page, "btn_save")->isEnabled());
        QVERIFY(!child<QGroupBox>(b.page, "gbx_audio_setting")->isEnabled());
        QVERIFY(!b.page->property("Data").isValid());
    }

    // The save's failures: told; the widgets keep the operator's values.
    void saveFailures_data() { faultRows(); }

    void saveFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, usable);
        QFETCH(QString, frameText);
        AudioBench b;
        QVERIFY(b.cam.start());
        HintSeam seam;
        b.open();
        b.slider("hs_acqisition")->setValue(10);
        // Set after the page has loaded, so the read succeeds and the fault hits the save alone.
        QVERIFY(b.cam.sim->setFault(kAudio, fault));
        click(b.page, "btn_save");
        // The order of the choice matters: an unusable reply gives frameText first, then a dropped
        // result counts as success, and what is left is the page's own failure message.
        const bool noResult = fault.contains("dropResult");
        QCOMPARE(seam.texts(), QStringList{!usable ? frameText
                                           : noResult ? text("DeviceConfig.SaveSuccess")
                                                      : text("DeviceConfig.SetAudioSettingFailed")});
        QCOMPARE(b.slider("hs_acqisition")->value(), 10);
        // The write reached the camera with 10 even in the rows that report a failure, so the
        // fault concerns the reply and not the request.
        QCOMPARE(b.cam.written(kAudio).value("AudioInVol").toInt(), 10);
    }
};

QTEST_MAIN(TestIpcAudioSetting)
#include "tst_ipcaudiosetting.moc"
