#pragma once

#include "AccountForms.h"
#include "FormRules.h"
#include "FormStore.h"
#include "StorageLogic.h"

#include <QJsonObject>
#include <QList>
#include <QString>

// Answers the device commands: one envelope {"Type","Dev","Ch","Data"} in, one answer
// object out. Each request is first checked against what its form accepts (FormRules);
// one outside that gets the profile's error answer and changes nothing. What a form
// does is named by its "kind" in the profile, so a new form usually needs a profile
// entry and no code:
//   "store"    Type 0 returns the settings, Type 1 merges "Data" into them; with
//              "selector" a "Data" member picks one of several slots of settings, with
//              "copyChannels" a "Data" member marks more channels a write goes to
//   "exchange" merges "Data" into the settings, then returns them (requests that carry
//              parameters and expect a decision back)
//   "action"   remembers the last "Data" and answers success
// A form marked "readOnly" holds the device's own settings: no request changes them.
//   "template" only the profile's "answers" per Type
//   "clock", "cruise", "records", "monthQuery", "previewInfo", "progress", "export",
//   "smartSwitches", "diskGroups": devices' own logic
//   "recorderUsers" the recorder's accounts: add (UserIndex -1), modify, delete by name
//   "users"    the camera's accounts: add, modify, delete by "UserName" (AccountForms)
//   "userRights" one set of rights per account of the form named "usersFrom"
//   "network"  a store whose "DVRIP" is the address the device serves on: a write of a
//              new static address moves the device there; the answer still goes back on
//              the connection the write came on
// A store may name "writeAs": {"<key in a write>": "<setting>"} for a form whose write
// carries a setting under another name than its read.
//   "httpPort" a store whose "HttpPortNo" is the port the device serves on: a write of
//              another port moves its HTTP listener there as it answers
//   "qrPicture" answers any list of codes with the built-in QR picture of the profile's
//              cloud code (Base64 PNG)
// A profile may give "answers"."<Type>" for any form: a fixed answer in which "${...}"
// names request fields ("${req.Data.Channel}"), the login settings ("${login.RTSPPort}"),
// "${address}", "${httpPort}", "${ch}" and "${type}".
class FormEngine
{
public:
    struct Answer
    {
        int status = 200;
        QJsonObject body;
        bool isJson = true;
        QByteArray raw;          // when !isJson
        QString refusal;         // why the request was refused, when it was
        QString moveTo;          // the device takes this address as it answers
        quint16 movePort = 0;    // the device serves HTTP on this port as it answers
    };

    FormEngine(FormStore &store, const QJsonObject &generalAnswers);

    // Checks the forms of a profile: a misspelt kind would otherwise answer every
    // request with "unknownType" and make a test fail far from the cause.
    static bool validateForms(const QJsonObject &forms, QString *error);

    // The address the device serves on; a "network" form reports it as its own, an
    // "httpPort" form the port.
    void setAddress(const QString &address, quint16 httpPort);
    void setLoginForm(const QString &form) { m_loginForm = form; }

    Answer handle(const QString &form, const QByteArray &body);

    int channelCount() const;
    // The configuration file that "export" forms announce and the download serves.
    bool exportFile(const QString &name, QByteArray *content) const;
    // A firmware file arrived: the progress form starts counting from 0.
    void firmwareReceived(const QString &fileName, qint64 size);

private:
    Answer fixed(const QString &key) const;
    Answer refused(const QString &key, const QString &reason) const;
    Answer result(int code, const QJsonObject &data = QJsonObject()) const;
    QJsonValue substitute(const QJsonValue &value, const QJsonObject &request, int ch) const;
    QJsonValue placeholder(const QString &name, const QJsonObject &request, int ch, bool *found) const;

    // The channels a write goes to: its own, and those its copy member marks 1 (the
    // member is taken out of the settings).
    QList<int> writeChannels(const QJsonObject &def, int ch, QJsonObject *settings) const;
    // Merges into the slot, or into its selected part.
    void mergeSlot(const QString &form, int slot, const QString &part, const QJsonObject &settings);
    // The camera's own doings after a write: a custom bit rate kept with bit 31 set
    // ("customBitrate"), a text moved to a corner placed there ("corners").
    void applyCameraRules(const QString &form, int slot, const QString &part);

    Answer handleRecorderUsers(const QString &form, int type, const QJsonObject &data);
    Answer handleClock(const QString &form, int slot, int type, const QJsonObject &data);
    Answer handleCruise(const QString &form, int slot, int type, const QJsonObject &data);
    Answer handleRecords(const QString &form, const QJsonObject &data);
    Answer handleMonthQuery(const QString &form, int slot, const QJsonObject &data);
    Answer handlePreviewInfo(const QString &form);
    Answer handleProgress(const QString &form);
    Answer handleExport(const QString &form);
    Answer handleStorage(const QString &form, const QString &kind, int type, const QJsonObject &data);
    Answer handleNetwork(const QString &form, int type, const QJsonObject &data);
    Answer fromAccounts(const AccountForms::Outcome &outcome) const;
    Answer handleHttpPort(const QString &form, int type, const QJsonObject &data);

    static QByteArray exportContent(const QJsonObject &settings);

    FormStore &m_store;
    QJsonObject m_general;
    QString m_address;
    quint16 m_httpPort = 0;
    QString m_loginForm = QStringLiteral("frmUserLogin");
    StorageLogic m_storage{m_store};
    AccountForms m_accounts{m_store};
};
