// The recorder's device information page against the simulated recorder: what it shows,
// what a save sends back, and each way a read or a save can fail.
#include "LanguageConfig.h"
#include "NvrDeviceInfo.h"
#include "NvrPageBench.h"
#include "TempProgramDir.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

using namespace nvrbench;

namespace {
// Reads and writes of the page share this one form and differ only in "Type": 0 asks, 1 saves. A
// store or fault set under it therefore affects both directions.
const QString kForm = QStringLiteral("frmDevicePara");
} // namespace

// Each test or data row builds its own Bench, so stored settings, faults and logged requests
// cannot leak into the next. The order inside a test matters: opening the page triggers the read,
// so whatever the read should meet is arranged before open(), and whatever only the save should
// meet comes after it.
class TestNvrDeviceInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Kept in a member rather than a local, so the directory outlives this function and lasts
        // for all the tests.
        m_dir = std::make_unique<TempProgramDir>(true);
        QVERIFY(loadLanguageTable(QStringLiteral("en-ww"), "parse error"));
    }

    // The fields as the recorder reports them, the type by its name.
    void showsWhatWasRead()
    {
        Bench b;
        QVERIFY(b.start());
        const QJsonObject stored = b.sim->store(kForm);
        // Codes 4, 5 and 0 are expected to read "NVR" just as code 2 does; of the codes tried,
        // only 1, 3 and 8 have a name of their own.
        const struct {
            int code;
            const char *name;
        } types[] = {{1, "DVR"}, {2, "NVR"}, {3, "DVS/IPC"}, {4, "NVR"}, {5, "NVR"}, {8, "NVR2.0"}, {0, "NVR"}};
        // Every pass changes the store first and opens afterwards, since an open page would still
        // show the type it read earlier.
        for (const auto &type : types) {
            QJsonObject data = stored;
            data["DVRType"] = type.code;
            QVERIFY(b.sim->setStore(kForm, data));
            auto *page = b.open<NvrDeviceInfo>("ROUTINE", "DEVICE");
            QVERIFY(page);
            QCOMPARE(child<QLineEdit>(page, "edit_type")->text(), QString::fromLatin1(type.name));
        }
        // The loop's page pointer is out of scope here, so the page of the last pass (code 0) is
        // fetched from the dialog again. Its other fields still hold the profile's values, because
        // the loop replaced nothing but "DVRType".
        auto *page = qobject_cast<NvrDeviceInfo *>(b.dialog->page("DEVICE"));
        QCOMPARE(child<QLineEdit>(page, "edit_name")->text(), QStringLiteral("NVR-8CH"));
        QCOMPARE(child<QLineEdit>(page, "edit_serial")->text(), QStringLiteral("NVR20240305C3D4"));
        QCOMPARE(child<QLineEdit>(page, "edit_channel_number")->text(), QStringLiteral("8"));
        QCOMPARE(child<QLineEdit>(page, "edit_hdd_number")->text(), QStringLiteral("4"));
        // The name field is left out of this list on purpose: it and the resolution are what a
        // save can change.
        for (const char *readOnly : {"edit_type", "edit_serial", "edit_channel_number", "edit_hdd_number"})
            QVERIFY(!child<QLineEdit>(page, readOnly)->isEnabled());
        auto *resolution = child<QComboBox>(page, "cbx_resolution");
        QCOMPARE(resolution->count(), 5);
        QCOMPARE(resolution->itemText(2), QStringLiteral("1280x720"));
        QCOMPARE(resolution->itemData(2).toInt(), 2);
        QCOMPARE(resolution->currentText(), QStringLiteral("1920x1080"));
        // The read went out as the recorder takes it, once per dialog.
        QCOMPARE(b.lastRequest(kForm), (QJsonObject{{"Type", 0}, {"Ch", 1}, {"Data", "{}"}}));
        QVERIFY(b.seam.texts().isEmpty());
    }

    // A save sends back the object read with only what the operator changed.
    void saveSendsOnlyEdits_data()
    {
        QTest::addColumn<QJsonObject>("stored");  // laid over the profile's settings
        QTest::addColumn<QString>("name");        // typed into the name field; null: untouched
        QTest::addColumn<int>("resolution");      // picked; -1: untouched
        QTest::addColumn<QJsonObject>("changes"); // what the sent object differs in
        // Ten characters more than the 60 the name field may show, so a save built from the
        // field's text would cut the name.
        const QString longName = QString(70, QLatin1Char('n'));
        QTest::newRow("nothing edited") << QJsonObject() << QString() << -1 << QJsonObject();
        QTest::newRow("name edited") << QJsonObject() << "Hall recorder" << -1
                                     << QJsonObject{{"DVRName", "Hall recorder"}};
        QTest::newRow("resolution picked") << QJsonObject() << QString() << 3
                                           << QJsonObject{{"CurLocalRes", "1024x768"}};
        QTest::newRow("unknown resolution, untouched")
            << QJsonObject{{"CurLocalRes", "800x600"}} << QString() << -1 << QJsonObject();
        QTest::newRow("unknown resolution, picked")
            << QJsonObject{{"CurLocalRes", "800x600"}} << QString() << 0 << QJsonObject{{"CurLocalRes", "1920x1080"}};
        // The field shows at most 60 of the 70 characters, yet the empty change set demands that
        // all 70 go back while the field is untouched.
        QTest::newRow("long name kept") << QJsonObject{{"DVRName", longName}} << QString() << -1 << QJsonObject();
        // An empty string is not a null one: this row passes the isNull() check and clears the
        // field, whereas QString() in the other rows leaves it alone.
        QTest::newRow("empty name") << QJsonObject() << "" << -1 << QJsonObject{{"DVRName", ""}};
    }

    void saveSendsOnlyEdits()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(QString, name);
        QFETCH(int, resolution);
        QFETCH(QJsonObject, changes);

        Bench b;
        QVERIFY(b.start());
        QJsonObject read = b.sim->store(kForm);
        // Laid over the whole profile, so members the page does not show are present too and have
        // to survive the save.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            read.insert(it.key(), it.value());
        QVERIFY(b.sim->setStore(kForm, read));
        auto *page = b.open<NvrDeviceInfo>("ROUTINE", "DEVICE");
        QVERIFY(page);
        auto *nameEdit = child<QLineEdit>(page, "edit_name");
        QVERIFY(nameEdit->text().size() <= 60);
        // Real key events are used because QLineEdit emits textEdited() for them but not for
        // setText(). The selection makes the first key replace the old name instead of adding to
        // it.
        if (!name.isNull()) {
            nameEdit->selectAll();
            if (name.isEmpty())
                QTest::keyClick(nameEdit, Qt::Key_Delete);
            else
                QTest::keyClicks(nameEdit, name);
        }
        if (resolution >= 0) {
            auto *combo = child<QComboBox>(page, "cbx_resolution");
            // Setting the index from code does not emit activated(), which Qt keeps for a user's
            // choice, so the signal is sent by hand to stand for the pick.
            combo->setCurrentIndex(resolution);
            emit combo->activated(resolution);
        }
        child<QPushButton>(page, "btn_save")->click();

        // Built from what was read, not from the widgets: picking index 3 must alter "CurLocalRes"
        // to "1024x768" and leave every other member equal.
        QJsonObject expected = read;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            expected.insert(it.key(), it.value());
        // A save carries "Data" as an object, while the read sends the string "{}".
        QCOMPARE(b.lastRequest(kForm), (QJsonObject{{"Type", 1}, {"Ch", 1}, {"Data", expected}}));
        QCOMPARE(b.sim->store(kForm), expected);
        QCOMPARE(b.seam.texts(), texts({"DeviceConfig.ModifySuccess"}));

        // A second save starts from what the first one sent.
        child<QPushButton>(page, "btn_save")->click();
        // Nothing is edited in between, so a page that fell back to the values first read would
        // lose the earlier change here.
        QCOMPARE(b.lastRequest(kForm).value("Data").toObject(), expected);
    }

    // Each way the read and the save can fail, injected into the simulator.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("onRead");
        // Six faults, each once on the read and once on the save, give twelve rows.
        for (const char *f : {"http error", "not JSON", "not an object", "dropped", "Result 3", "no Result"}) {
            QTest::addRow("read, %s", f) << QString::fromLatin1(f) << true;
            QTest::addRow("save, %s", f) << QString::fromLatin1(f) << false;
        }
    }

    void failures()
    {
        // This local hides the bench's function of the same name, which is why the calls below are
        // qualified with nvrbench::.
        QFETCH(QString, fault);
        QFETCH(bool, onRead);

        Bench b;
        QVERIFY(b.start());
        if (onRead)
            QVERIFY(b.sim->setFault(kForm, nvrbench::fault(fault)));
        auto *page = b.open<NvrDeviceInfo>("ROUTINE", "DEVICE");
        QVERIFY(page);
        // An answer that merely lacks "Result" counts as a good read, so that row fills the form
        // like an undisturbed one.
        const bool readOk = !onRead || fault == QLatin1String("no Result");
        QString readText = onRead ? transportText(fault) : QString();
        if (onRead && fault == QLatin1String("Result 3"))
            readText = text("DeviceConfig.GetDeviceParamFailed");
        // An empty expected text means that no message may appear at all, not that an empty one is
        // shown.
        QCOMPARE(b.seam.texts(), readText.isEmpty() ? QStringList() : QStringList{readText});
        QCOMPARE(child<QLineEdit>(page, "edit_name")->text(), readOk ? QStringLiteral("NVR-8CH") : QString());
        QCOMPARE(child<QComboBox>(page, "cbx_resolution")->count(), readOk ? 5 : 0);

        // The read is already in the log, so only growth beyond this count would reveal a write.
        const int sentBefore = b.requests(kForm).size();
        // Armed only now, because the form is the same for both directions and an earlier fault
        // would have struck the read.
        if (!onRead)
            QVERIFY(b.sim->setFault(kForm, nvrbench::fault(fault)));
        child<QPushButton>(page, "btn_save")->click();
        if (!readOk) {
            // A form that was not read is not written: the read's failure shows again.
            QCOMPARE(b.requests(kForm).size(), sentBefore);
            // The refusal to save uses this one text for every failed read, even where the read
            // itself reported a transport error.
            QCOMPARE(b.seam.texts().last(), text("DeviceConfig.GetDeviceParamFailed"));
            return;
        }
        // Success stays the expectation in two cases: the read row that got this far, and a save
        // whose answer has no "Result".
        QString saveText = text("DeviceConfig.ModifySuccess");
        if (!onRead) {
            if (fault == QLatin1String("Result 3"))
                saveText = text("DeviceConfig.ModifyFailed");
            else if (!transportText(fault).isEmpty())
                saveText = transportText(fault);
        }
        QCOMPARE(b.seam.texts().last(), saveText);
    }

private:
    std::unique_ptr<TempProgramDir> m_dir;
};

QTEST_MAIN(TestNvrDeviceInfo)
#include "tst_nvrdeviceinfo.moc"
