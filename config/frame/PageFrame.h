#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <climits>
#include <functional>
#include <memory>
#include <optional>

class DeviceBase;
class QObject;
class QWidget;

// Whether a page's request routine tells the operator why a request failed.
enum class HintPolicy {
    ByFlag, // as each call's flag says
    Always, // whatever the flag says
    Never,  // never, whatever the flag says
};

// The "Data" of a plain query: the JSON text "{}" as a string value, or an empty object.
enum class QueryData { Text, Object };

// How a form's kept reply sits in its dynamic property.
enum class KeptAs { VariantMap, VariantHash, JsonObject };

// What sets one page's requests apart from another's.
struct PageFrameOptions {
    HintPolicy hints = HintPolicy::ByFlag;
    bool sendDev = true; // "Dev": 1 in every request, unless a form says otherwise
    QueryData queryData = QueryData::Text;
    // Told when the device's answer is not a JSON object.
    QString notJsonKey = QStringLiteral("DeviceConfig.CorrectFormat");
};

// A device form a page reads and writes back. The page keeps the "Data" it read in a
// dynamic property and writes back that object with only the operator's changes laid
// over it, so keys the client does not know return to the device as they were.
struct FormBinding {
    QString form;                       // the command name, such as "frmAutoReboot"
    QString id;                         // what the page calls it; the form name when empty
                                        // (two slots of one form need two ids)
    QJsonObject slot;                   // members choosing the device's slot of the form
                                        // ({"AbilityType": 1}): the "Data" of its reads, and
                                        // sent beside the kept "Data" in its writes
    int ch = 1;                         // "Ch" of its requests unless a call names one
    std::optional<bool> sendDev;        // the page's choice when unset
    std::optional<QueryData> queryData; // the page's choice when unset
    QString readFailedKey;              // shown when the read's "Result" is not 0; empty: nothing
    bool readHint = true;               // the read's flag for the request routine
    QString writeFailedKey;             // shown when the write's "Result" is not 0
    QString writeSuccessKey = QStringLiteral("DeviceConfig.SaveSuccess");
    QString unreadKey;                  // shown when a write of the unread form is refused;
                                        // readFailedKey, then writeFailedKey, when empty
    QObject *holder = nullptr;          // keeps the read "Data"; the page itself when null
    QByteArray property = "data";
    KeptAs keptAs = KeptAs::VariantMap;
    // What of the answer the page can hold (a list's length, a text's): a read whose "Data"
    // does not fit is refused like a failed read, before anything of it is kept or shown,
    // and told naming partKey and limit. Empty: any answer fits.
    std::function<bool(const QJsonObject &data)> fits;
    QString partKey;
    int limit = 0;
};

// The routines every configuration page shares: one synchronous device command at a time
// behind the busy window, its failures told in a modal message, the command envelope, and
// the forms a page has read and may write back.
class PageFrame
{
public:
    // A channel argument that stands for the form's own channel (the one it was read on).
    static constexpr int kFormChannel = INT_MIN;

    PageFrame(QWidget *owner, const QString &deviceId, int deviceType,
              const PageFrameOptions &options = PageFrameOptions());
    virtual ~PageFrame();
    PageFrame(const PageFrame &) = delete;
    PageFrame &operator=(const PageFrame &) = delete;

    const PageFrameOptions &frameOptions() const { return m_options; }

    // The device of deviceId, looked up afresh; null when it is not registered.
    std::shared_ptr<DeviceBase> device() const;

    // The request {"Ch", "Data", "Dev" (when sent), "Type"}.
    QJsonObject envelope(int type, int ch, const QJsonValue &data,
                         std::optional<bool> sendDev = std::nullopt) const;
    // The "Data" of a plain query, by the page's choice or the given one.
    QJsonValue plainQueryData(std::optional<QueryData> choice = std::nullopt) const;

    // Sends one command and parses its reply into *reply. True when the device answered
    // with a JSON object; "Result" is the caller's to read. A missing device is told
    // without the busy window and nothing is sent; the busy window is gone before any
    // message shows. Whether failures are told: the page's policy, then the flag.
    bool sendRequest(const QString &form, const QJsonObject &request, QJsonDocument *reply,
                     bool showHint = true);
    // Whether the last request got a JSON object back, whatever its "Result": tells a
    // device that refused a form from one that gave no usable answer (or was not asked).
    bool lastRequestAnswered() const { return m_lastAnswered; }
    // A modal message without buttons, parented to the page, shown as plain text.
    void showHint(const QString &text);
    // A modal question with Confirm and Cancel, parented to the page: true on Confirm.
    bool ask(const QString &text);
    // Whether a reply counts as success: "Result" 0, or no "Result" at all.
    static bool succeeded(const QJsonObject &reply);

    // sendRequest, then "Result": true only for a reply whose "Result" is 0 or absent, with
    // its "Data" object in *data. "Result" not 0 shows the translation of failedKey (none
    // when it is empty).
    bool exchange(const QString &form, const QJsonObject &request, const QString &failedKey,
                  QJsonObject *data = nullptr, bool showHint = true);
    // exchange, then the translation of successKey: a write or an action the page does not
    // read back first. No success text without a usable reply.
    bool command(const QString &form, const QJsonObject &request, const QString &failedKey,
                 const QString &successKey, bool showHint = true);

    // Declares a form the page reads and writes back. The calls below name it by its id.
    void addForm(const FormBinding &binding);
    // Reads the form (Type 0) on its channel or the given one, with its slot, its plain
    // query "Data" or the given one; on success keeps "Data" and marks the form read. A
    // failed read leaves it unread, so it cannot be written until a read succeeds.
    bool readForm(const QString &form, QJsonObject *data = nullptr, int ch = kFormChannel,
                  const QJsonValue &query = QJsonValue(QJsonValue::Undefined));
    // True when the last read of the form succeeded (and its holder still lives).
    bool isFormRead(const QString &form) const;
    // The channel the form was last read on.
    int formChannel(const QString &form) const;
    // The kept "Data" of the form; empty when it was never read.
    QJsonObject keptData(const QString &form) const;
    // Replaces the kept "Data" (a slot that edits the kept copy).
    void setKeptData(const QString &form, const QJsonObject &data);
    // True when the form may be written (its last read succeeded); otherwise tells the
    // operator why with its unread text. For a save of several forms that sends none of
    // them unless all may go.
    bool checkWritable(const QString &form);
    // Writes (Type 1) the kept "Data" with the changes laid over it, to the channel the
    // form was read on unless another is given. An unread form is refused with its unread
    // text and nothing is sent. The form's slot and the members beside (a copy selection)
    // go with the write but are not kept. On success the kept copy becomes what was
    // written and the form's success text shows.
    bool writeForm(const QString &form, const QJsonObject &changes, int ch = kFormChannel,
                   const QJsonObject &beside = QJsonObject());

    // Tells that the device's answer for a part held more than the page can show (at most
    // limit): nothing of it is shown, and the page does not write it back.
    void tellOversized(const QString &partKey, int limit);
    // The end of a save that writes several forms and passes over those whose read
    // failed: the translation of successKey when none was passed over, otherwise a text
    // naming each part passed over (the translations of partKeys), so that a save of
    // some parts never reads as a save of all.
    void tellSaved(const QString &successKey, const QStringList &unreadPartKeys);

    // base with changes laid over it: objects merge key by key, any other value replaces.
    static QJsonObject merged(QJsonObject base, const QJsonObject &changes);
    // The members of current whose value differs from shown: what the operator changed
    // on a form the page filled, so that what the page could not show goes back as read.
    static QJsonObject edited(const QJsonObject &shown, const QJsonObject &current);

protected:
    QString deviceId;
    int deviceType = 0;

private:
    struct FormState {
        FormBinding binding;
        bool read = false;
        int ch = 1;
    };
    bool reports(bool flag) const;
    QObject *holderOf(const FormBinding &binding) const;
    const FormState *state(const QString &form) const;

    QPointer<QWidget> m_owner;
    PageFrameOptions m_options;
    QHash<QString, FormState> m_forms;
    bool m_lastAnswered = false;
};
