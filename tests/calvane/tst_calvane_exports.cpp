// The library's dynamic symbol table holds the twelve C functions and nothing else: a
// client must not bind to anything of the library's insides, the standard library's
// template instances included.
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

class TestCalvaneExports : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheInterfaceIsExported();
};

void TestCalvaneExports::onlyTheInterfaceIsExported()
{
    if (QStandardPaths::findExecutable("nm").isEmpty())
        QSKIP("nm is not installed");
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", "--format=posix", CALVANE_LIBRARY});
    QVERIFY(nm.waitForFinished(30000));
    QCOMPARE(nm.exitCode(), 0);

    QStringList exported;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 2)
            exported << QString::fromLatin1(fields[0] + ' ' + fields[1]);
    }
    exported.sort();
    const QStringList expected{
        "Calvane_Close T",
        "Calvane_Demuxer_Close T",
        "Calvane_Demuxer_IFrameOnly T",
        "Calvane_Demuxer_Open T",
        "Calvane_Demuxer_Release T",
        "Calvane_Demuxer_Seek T",
        "Calvane_Demuxer_getPacket T",
        "Calvane_ExpectBytes T",
        "Calvane_FileHoldsPicture T",
        "Calvane_GetFileDuration T",
        "Calvane_HeldBytes T",
        "Calvane_Open T",
        "Calvane_OpenAt T",
        "Calvane_SavePacket T",
        "Calvane_ShowFrom T",
        "Calvane_init T",
        "Calvane_uninit T",
    };
    QCOMPARE(exported, expected);
}

QTEST_GUILESS_MAIN(TestCalvaneExports)
#include "tst_calvane_exports.moc"
