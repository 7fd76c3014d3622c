/*
 * Answers the JSON commands of a simulated device, form by form, from a profile that describes the
 * forms and a store that holds their settings. handle() parses and checks a request, looks for an
 * answer written out in the profile, and otherwise passes it to the code for the form's "kind".
 * Those handlers read and write the shared store, so a change made through one form can show in
 * the answer of another. A move to another address or port is just reported in the answer;
 * setAddress() has to be called to make the engine use it. firmwareReceived() and exportFile()
 * work on the same settings from outside the JSON commands.
 */
#include "FormEngine.h"

#include "QrPicture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString kResult = QStringLiteral("Result");
const QString kData = QStringLiteral("Data");

QJsonArray timeArray(const QDateTime &t)
{
    // For example, 5 March 2024 at 14:07:09 becomes [2024, 3, 5, 14, 7, 9].
    const QDate d = t.date();
    const QTime c = t.time();
    return QJsonArray{d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second()};
}

// Six integers year, month, day, hour, minute, second as a local time; invalid otherwise.
QDateTime fromTimeArray(const QJsonValue &value)
{
    const QJsonArray a = value.toArray();
    if (a.size() != 6)
        return QDateTime();
    // toInt() would read a text or null as 0, and an hour or minute of 0 is valid, so wrong types
    // have to be refused before the conversion.
    for (const QJsonValue &v : a) {
        if (!v.isDouble())
            return QDateTime();
    }
    const QDate d(a[0].toInt(), a[1].toInt(), a[2].toInt());
    const QTime t(a[3].toInt(), a[4].toInt(), a[5].toInt());
    // Six numbers can still name no real moment, such as month 13 or hour 24, and these are caught
    // here.
    if (!d.isValid() || !t.isValid())
        return QDateTime();
    return QDateTime(d, t, Qt::LocalTime);
}

} // namespace

bool FormEngine::validateForms(const QJsonObject &forms, QString *error)
{
    // The kinds a profile may name. A new kind needs an entry here and a branch in handle():
    // without the entry the profile is refused, without the branch its requests end in
    // "unknownType".
    static const QStringList kinds = {
        QStringLiteral("store"), QStringLiteral("exchange"), QStringLiteral("action"), QStringLiteral("template"),
        QStringLiteral("clock"), QStringLiteral("cruise"), QStringLiteral("records"), QStringLiteral("monthQuery"),
        QStringLiteral("previewInfo"), QStringLiteral("progress"), QStringLiteral("export"),
        QStringLiteral("smartSwitches"), QStringLiteral("diskGroups"), QStringLiteral("recorderUsers"),
        QStringLiteral("users"), QStringLiteral("userRights"), QStringLiteral("network"),
        QStringLiteral("httpPort"), QStringLiteral("qrPicture")};
    for (auto it = forms.begin(); it != forms.end(); ++it) {
        if (!it.value().isObject()) {
            *error = QStringLiteral("form %1 is not an object").arg(it.key());
            return false;
        }
        const QJsonObject def = it.value().toObject();
        // A form without a "kind" is a store, so the checks below apply to it as to one that says
        // so.
        const QString kind = def.value(QStringLiteral("kind")).toString(QStringLiteral("store"));
        if (!kinds.contains(kind)) {
            *error = QStringLiteral("form %1 has an unknown kind \"%2\"").arg(it.key(), kind);
            return false;
        }
        // toString() gives an empty text for anything that is no text, so the one test refuses
        // both an empty name and a value of the wrong type.
        for (const char *key : {"selector", "copyChannels"}) {
            if (def.contains(QLatin1String(key)) && (kind != QLatin1String("store")
                                                     || def.value(QLatin1String(key)).toString().isEmpty())) {
                *error = QStringLiteral("form %1: \"%2\" names a member of Data, on a store form").arg(it.key(), QLatin1String(key));
                return false;
            }
        }
        // Copying writes the same settings to other channels' slots, which a form without a slot
        // per channel does not have.
        if (def.contains(QStringLiteral("copyChannels")) && !def.value(QStringLiteral("perChannel")).toBool()) {
            *error = QStringLiteral("form %1: \"copyChannels\" needs \"perChannel\"").arg(it.key());
            return false;
        }
        // The members may be left out. A wrong type has to be refused here, because the later
        // toObject() calls would quietly take it for an empty object.
        for (const char *key : {"data", "channels", "answers", "writeAs"}) {
            if (def.contains(QLatin1String(key)) && !def.value(QLatin1String(key)).isObject()) {
                *error = QStringLiteral("form %1: \"%2\" must be an object").arg(it.key(), QLatin1String(key));
                return false;
            }
        }
        if (def.contains(QStringLiteral("selector")) && !def.value(QStringLiteral("selector")).isString()) {
            *error = QStringLiteral("form %1: \"selector\" names a member of Data").arg(it.key());
            return false;
        }
        // Last come the rules that FormRules reads from the definition; the first failure ends the
        // whole check with its text in error.
        if (!FormRules::validate(it.key(), def, error))
            return false;
    }
    return true;
}

FormEngine::FormEngine(FormStore &store, const QJsonObject &generalAnswers)
    : m_store(store), m_general(generalAnswers)
{
}

void FormEngine::setAddress(const QString &address, quint16 httpPort)
{
    m_address = address;
    m_httpPort = httpPort;
    // The address is written into the settings as well, so a read of a network form tells where
    // the device really serves, whatever the profile or an earlier write put there.
    for (const QString &form : m_store.formsOfKind(QStringLiteral("network"))) {
        QJsonObject settings = m_store.get(form);
        settings.insert(QStringLiteral("DVRIP"), address);
        m_store.replace(form, FormStore::NoChannel, settings);
    }
    for (const QString &form : m_store.formsOfKind(QStringLiteral("httpPort"))) {
        QJsonObject settings = m_store.get(form);
        settings.insert(QStringLiteral("HttpPortNo"), httpPort);
        m_store.replace(form, FormStore::NoChannel, settings);
    }
}

int FormEngine::channelCount() const
{
    // The count lives in the login form's settings, so a change there takes effect at the next
    // request. A missing "ChanNum" counts as 0 channels.
    return m_store.get(m_loginForm).value(QStringLiteral("ChanNum")).toInt();
}

FormEngine::Answer FormEngine::fixed(const QString &key) const
{
    // The general answers of the profile: {"status": n, "body": {...}}.
    const QJsonObject def = m_general.value(key).toObject();
    Answer a;
    // A key the general answers do not define gives status 200 with an empty body.
    a.status = def.value(QStringLiteral("status")).toInt(200);
    a.body = def.value(QStringLiteral("body")).toObject();
    return a;
}

FormEngine::Answer FormEngine::refused(const QString &key, const QString &reason) const
{
    Answer a = fixed(key);
    // The reason stays beside the body, which goes out as the profile wrote it.
    a.refusal = reason;
    return a;
}

FormEngine::Answer FormEngine::result(int code, const QJsonObject &data) const
{
    Answer a;
    a.body.insert(kResult, code);
    // An empty object is left out altogether, so a plain success is just {"Result": 0}.
    if (!data.isEmpty())
        a.body.insert(kData, data);
    return a;
}

QJsonValue FormEngine::placeholder(const QString &name, const QJsonObject &request, int ch, bool *found) const
{
    *found = true;
    // The fixed names are tried first. They return proper JSON types, so the port and the channel
    // stay numbers.
    if (name == QLatin1String("address"))
        return m_address;
    if (name == QLatin1String("httpPort"))
        return m_httpPort;
    if (name == QLatin1String("ch"))
        return ch;
    if (name == QLatin1String("type"))
        return request.value(QStringLiteral("Type"));
    QJsonValue root;
    QString rest;
    // The rest of the name is a dotted path into the request or the login settings:
    // "req.Users.0.Name" takes member "Users", its first element, then "Name".
    if (name.startsWith(QLatin1String("req."))) {
        root = request;
        rest = name.mid(4);
    } else if (name.startsWith(QLatin1String("login."))) {
        root = m_store.get(m_loginForm);
        rest = name.mid(6);
    } else {
        *found = false;
        return QJsonValue();
    }
    for (const QString &part : rest.split(QLatin1Char('.'))) {
        // The value reached so far decides how a part is read: as an index in an array, as a
        // member name otherwise. An index out of range, a missing member or a step into a plain
        // value gives undefined, which turns into not found below.
        if (root.isArray())
            root = root.toArray().at(part.toInt());
        else
            root = root.toObject().value(part);
    }
    *found = !root.isUndefined();
    return root;
}

QJsonValue FormEngine::substitute(const QJsonValue &value, const QJsonObject &request, int ch) const
{
    // Matches ${name} and captures the name. It is static so that the pattern is compiled once,
    // although this method calls itself for each nested value.
    static const QRegularExpression token(QStringLiteral("\\$\\{([^}]+)\\}"));
    if (value.isObject()) {
        // Works on a copy, so the profile's template stays unchanged for the next request. Keys
        // are not substituted, just values.
        QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            it.value() = substitute(it.value(), request, ch);
        return o;
    }
    if (value.isArray()) {
        QJsonArray a = value.toArray();
        for (int i = 0; i < a.size(); ++i)
            a[i] = substitute(a[i], request, ch);
        return a;
    }
    if (!value.isString())
        return value;
    const QString text = value.toString();
    const QRegularExpressionMatch whole = token.match(text);
    // The match must cover the whole text. On channel 3, "${ch}" becomes the number 3, while
    // "CH${ch}" goes on to the loop below and becomes the text "CH3".
    if (whole.hasMatch() && whole.capturedStart() == 0 && whole.capturedLength() == text.size()) {
        // A string that is one placeholder keeps the placeholder's type (a number stays a number).
        bool found = false;
        const QJsonValue v = placeholder(whole.captured(1), request, ch, &found);
        return found ? v : QJsonValue(QString());
    }
    QString out;
    int last = 0;
    // The matches are found in the original text, so a placeholder inside a substituted value is
    // not replaced in turn.
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(last, m.capturedStart() - last);
        bool found = false;
        const QJsonValue v = placeholder(m.captured(1), request, ch, &found);
        if (v.isDouble())
            out += QString::number(v.toDouble(), 'g', 15);
        else if (v.isBool())
            out += v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else
            out += v.toString();
        last = m.capturedEnd();
    }
    out += text.midRef(last);
    return out;
}

FormEngine::Answer FormEngine::handle(const QString &form, const QByteArray &body)
{
    // The form is checked before the body, so an unknown form gets its own answer even when the
    // body is no JSON.
    if (!m_store.hasForm(form))
        return fixed(QStringLiteral("unknownForm"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refused(QStringLiteral("badRequest"), QStringLiteral("the body is not a JSON object"));
    const QJsonObject request = doc.object();
    // From here on the type, channel and data come from the check and not from the raw request, so
    // the code below relies on it having accepted them.
    const FormRules::Check check = FormRules::check(m_store, form, request, channelCount());
    switch (check.verdict) {
    case FormRules::Verdict::Accepted:
        break;
    case FormRules::Verdict::BadRequest:
        return refused(QStringLiteral("badRequest"), check.reason);
    case FormRules::Verdict::UnknownType:
        return refused(QStringLiteral("unknownType"), check.reason);
    case FormRules::Verdict::BadChannel:
        return refused(QStringLiteral("badChannel"), check.reason);
    }
    const int type = check.type;
    const int ch = check.ch;
    const QJsonObject &data = check.data;
    const QJsonObject def = m_store.formDef(form);
    const QString kind = m_store.kindOf(form);
    // The device's own settings (login, capabilities): requests read them, never write them.
    const bool readOnly = def.value(QStringLiteral("readOnly")).toBool();
    // The slot of the store that holds this channel's settings for the form. The handlers below
    // that work per channel take this and not the channel number.
    const int slot = m_store.slotFor(form, ch);

    const QJsonObject answers = def.value(QStringLiteral("answers")).toObject();
    const QString typeKey = QString::number(type);
    // An answer written for this type wins over the form's kind and returns before anything is
    // stored, so a write answered this way changes no settings. The "*" answer counts for
    // templates alone; a template with neither ends at "unknownType".
    if (answers.contains(typeKey) || (kind == QLatin1String("template") && answers.contains(QStringLiteral("*")))) {
        Answer a;
        a.body = substitute(answers.contains(typeKey) ? answers.value(typeKey) : answers.value(QStringLiteral("*")),
                            request, ch).toObject();
        return a;
    }

    if (kind == QLatin1String("store")) {
        QJsonObject settings = data;
        QString part;
        const QString selector = def.value(QStringLiteral("selector")).toString();
        if (!selector.isEmpty()) {
            // The member that picks the slot (a text as it stands, an integer by its decimal
            // text) is no setting; a value without a slot is refused.
            const QJsonValue value = settings.take(selector);
            if (value.isString())
                part = value.toString();
            else if (value.isDouble() && value.toDouble() == double(value.toInt()))
                part = QString::number(value.toInt());
            // The slot has to exist already as an object; a write cannot create a new one.
            if (part.isEmpty() || !m_store.get(form, slot).value(part).isObject())
                return refused(QStringLiteral("badRequest"),
                               QStringLiteral("Data.%1 names no slot of %2").arg(selector, form));
        }
        if (type == 1 && !readOnly) {
            // A setting some devices take under another name in a write.
            const QJsonObject writeAs = def.value(QStringLiteral("writeAs")).toObject();
            for (auto it = writeAs.begin(); it != writeAs.end(); ++it) {
                if (settings.contains(it.key()))
                    settings.insert(it.value().toString(), settings.take(it.key()));
            }
            // writeChannels() runs once, before the first pass of the loop, and takes the list of
            // channels out of settings; what is merged below no longer holds it.
            for (int target : writeChannels(def, ch, &settings)) {
                mergeSlot(form, m_store.slotFor(form, target), part, settings);
                // Runs after the merge because the rules need the full settings: a write may send
                // one member and leave the others as stored.
                applyCameraRules(form, m_store.slotFor(form, target), part);
            }
            return result(0);
        }
        // A write that gets here is one to a read-only form. It is refused as a type the form does
        // not know, and nothing is stored.
        if (type == 1)
            return fixed(QStringLiteral("unknownType"));
        const QJsonObject current = m_store.get(form, slot);
        // With a selector, just the chosen slot is told, without the selector's own member.
        QJsonObject told = part.isEmpty() ? current : current.value(part).toObject();
        // Members the device keeps but never tells (a password).
        for (const QJsonValue &hidden : def.value(QStringLiteral("hidden")).toArray())
            told.remove(hidden.toString());
        return result(0, told);
    }
    // An exchange stores what was sent and answers with the full settings in one step, whatever
    // the type. A read-only one skips the merge but gives the same kind of answer.
    if (kind == QLatin1String("exchange")) {
        if (!readOnly)
            m_store.merge(form, slot, data);
        return result(0, m_store.get(form, slot));
    }
    // An action keeps the last data sent in place of the earlier data, without merging, so that
    // the latest command can be read back from the store.
    if (kind == QLatin1String("action")) {
        if (!readOnly)
            m_store.replace(form, slot, data);
        return result(0);
    }
    if (kind == QLatin1String("recorderUsers"))
        return handleRecorderUsers(form, type, data);
    if (kind == QLatin1String("network"))
        return handleNetwork(form, type, data);
    if (kind == QLatin1String("users"))
        return fromAccounts(m_accounts.users(form, type, data));
    if (kind == QLatin1String("userRights"))
        return fromAccounts(m_accounts.userRights(form, type, data));
    if (kind == QLatin1String("httpPort"))
        return handleHttpPort(form, type, data);
    if (kind == QLatin1String("qrPicture"))
        return result(0, QJsonObject{{QStringLiteral("QrCodeList"), QJsonArray{QString::fromLatin1(kQrPicturePng)}}});
    if (kind == QLatin1String("clock"))
        return handleClock(form, slot, type, data);
    if (kind == QLatin1String("cruise"))
        return handleCruise(form, slot, type, data);
    if (kind == QLatin1String("records"))
        return handleRecords(form, data);
    if (kind == QLatin1String("monthQuery"))
        return handleMonthQuery(form, slot, data);
    if (kind == QLatin1String("previewInfo"))
        return handlePreviewInfo(form);
    if (kind == QLatin1String("progress"))
        return handleProgress(form);
    if (kind == QLatin1String("export"))
        return handleExport(form);
    // These kinds are recognised by StorageLogic itself, so they are asked for after the ones
    // named here.
    if (StorageLogic::handles(kind))
        return handleStorage(form, kind, type, data);
    return fixed(QStringLiteral("unknownType"));
}

// Settings as a store; "DVRIP" is the address the device serves on. A write that leaves
// the device with a static address ("UseDhcp" 0) other than that one moves it there as
// it answers; a static address that is no IPv4 address is refused. With DHCP the device
// keeps its address.
FormEngine::Answer FormEngine::handleNetwork(const QString &form, int type, const QJsonObject &data)
{
    if (type == 0)
        return result(0, m_store.get(form));
    // The check runs on the merged settings, so a write that sends just "UseDhcp" 0 is judged with
    // the stored address. A missing "UseDhcp" reads as 0, which means static.
    QJsonObject merged = FormStore::deepMerge(m_store.get(form), data);
    const QString wanted = merged.value(QStringLiteral("DVRIP")).toString();
    const bool isStatic = merged.value(QStringLiteral("UseDhcp")).toInt() == 0;
    Answer a = result(0);
    // Taking its address by DHCP, the device stays where it is (the tests' DHCP server
    // hands it the address it has).
    if (!isStatic)
        merged.insert(QStringLiteral("DVRIP"), m_address);
    if (isStatic && wanted != m_address) {
        // Four decimal numbers 0 to 255; leading zeros are decimal too.
        const QStringList parts = wanted.split(QLatin1Char('.'));
        QStringList numbers;
        for (const QString &part : parts) {
            bool ok = false;
            const int n = part.toInt(&ok, 10);
            // The number alone is not enough: toInt() also takes a sign, so the first character
            // must be a digit. "001" counts as 1; "256", "+5" and "0001" are left out of numbers.
            if (ok && !part.isEmpty() && part.size() <= 3 && part.at(0).isDigit() && n >= 0 && n <= 255)
                numbers << QString::number(n);
        }
        // Both counts are needed. Four parts with one bad leave three numbers, and five parts with
        // one bad leave four. The refusal returns before the store is written.
        if (parts.size() != 4 || numbers.size() != 4)
            return refused(QStringLiteral("badRequest"), QStringLiteral("DVRIP %1 is no address").arg(wanted));
        // Compared again in plain form, so the current address written with leading zeros does not
        // ask for a move.
        if (numbers.join(QLatin1Char('.')) != m_address)
            a.moveTo = numbers.join(QLatin1Char('.'));
    }
    m_store.replace(form, FormStore::NoChannel, merged);
    return a;
}

// Settings as a store; "HttpPortNo" is the port the device serves on. A write of another
// port (1 to 65535) moves the HTTP listener there as it answers.
FormEngine::Answer FormEngine::handleHttpPort(const QString &form, int type, const QJsonObject &data)
{
    if (type == 0)
        return result(0, m_store.get(form));
    // Merged first, so a write without "HttpPortNo" keeps the stored port and passes. A value that
    // is no whole number reads as 0 and is refused.
    const QJsonObject merged = FormStore::deepMerge(m_store.get(form), data);
    const int port = merged.value(QStringLiteral("HttpPortNo")).toInt();
    if (port < 1 || port > 65535)
        return refused(QStringLiteral("badRequest"), QStringLiteral("HttpPortNo %1 is no port").arg(port));
    Answer a = result(0);
    // The wish to move goes out with the answer, while m_httpPort keeps the old port. This lets
    // the answer still leave through the listener the request came in on.
    if (port != m_httpPort)
        a.movePort = quint16(port);
    m_store.replace(form, FormStore::NoChannel, merged);
    return a;
}

QList<int> FormEngine::writeChannels(const QJsonObject &def, int ch, QJsonObject *settings) const
{
    QList<int> channels{ch};
    const QString key = def.value(QStringLiteral("copyChannels")).toString();
    if (key.isEmpty() || !settings->contains(key))
        return channels;
    // One mark per channel, in channel order; marks past the channel count name nothing.
    const QJsonArray marks = settings->take(key).toArray();
    for (int i = 0; i < marks.size() && i < channelCount(); ++i) {
        // The request's own channel is in the list already and is skipped, so it is written once.
        // On channel 1, the marks [1, 0, 1] give channels 1 and 3.
        if (marks.at(i).toInt() == 1 && i + 1 != ch)
            channels.append(i + 1);
    }
    return channels;
}

void FormEngine::applyCameraRules(const QString &form, int slot, const QString &part)
{
    const QJsonObject def = m_store.formDef(form);
    const bool customBitrate = def.value(QStringLiteral("customBitrate")).toBool();
    const QJsonObject corners = def.value(QStringLiteral("corners")).toObject();
    // Forms without either rule leave here, so their settings are not rewritten.
    if (!customBitrate && corners.isEmpty())
        return;
    QJsonObject whole = m_store.get(form, slot);
    // With a part, the rules work on that slot's object, which is put back into the whole at the
    // end.
    QJsonObject settings = part.isEmpty() ? whole : whole.value(part).toObject();
    if (customBitrate && settings.value(QStringLiteral("VideoBitrate")).toDouble() == -1) {
        // A custom rate comes as -1 with the rate in "Bit"; the camera keeps it as the
        // rate with bit 31 set, read back as an unsigned number.
        const qint64 bit = qint64(settings.value(QStringLiteral("Bit")).toDouble()) & 0x7fffffff;
        // A "Bit" of 2048 is stored as 2048 + 2147483648 = 2147485696. That is too large for a
        // signed 32-bit number, hence the 64-bit sum and the double.
        settings.insert(QStringLiteral("VideoBitrate"), double(bit | (qint64(1) << 31)));
        settings.insert(QStringLiteral("Bit"), 0);
    }
    // A text moved to a corner (1 top left to 4 bottom right) gets that corner's
    // coordinates, in the camera's 0-1000 space; custom (0) keeps them.
    for (auto object = corners.begin(); object != corners.end(); ++object) {
        QJsonObject text = settings.value(object.key()).toObject();
        const QJsonObject locations = object.value().toObject();
        for (auto loc = locations.begin(); loc != locations.end(); ++loc) {
            const int corner = text.value(loc.key()).toInt();
            const QJsonArray keys = loc.value().toArray();
            // Corner 0, a missing corner and an entry without exactly two names leave the text's
            // coordinates as they are.
            if (corner < 1 || corner > 4 || keys.size() != 2)
                continue;
            // Corner 2 gives 700 across and 20 down, corner 3 gives 20 across and 940 down.
            // Coordinates sent along with a corner from 1 to 4 are overwritten.
            text.insert(keys.at(0).toString(), corner == 1 || corner == 3 ? 20 : 700);
            text.insert(keys.at(1).toString(), corner <= 2 ? 20 : 940);
        }
        // A text the settings do not hold is read as an empty object, and this keeps it from being
        // added as one.
        if (!text.isEmpty())
            settings.insert(object.key(), text);
    }
    if (part.isEmpty())
        whole = settings;
    else
        whole.insert(part, settings);
    m_store.replace(form, slot, whole);
}

void FormEngine::mergeSlot(const QString &form, int slot, const QString &part, const QJsonObject &settings)
{
    if (part.isEmpty()) {
        m_store.merge(form, slot, settings);
        return;
    }
    QJsonObject whole = m_store.get(form, slot);
    // The merge goes into the one part, and the object is then written back as a whole, so the
    // other parts keep their values.
    whole.insert(part, FormStore::deepMerge(whole.value(part).toObject(), settings));
    m_store.replace(form, slot, whole);
}

FormEngine::Answer FormEngine::handleStorage(const QString &form, const QString &kind, int type, const QJsonObject &data)
{
    // The storage logic returns a code, data and a refusal text and does not build the answer, so
    // its results get the same shape as those of the other handlers here.
    const StorageLogic::Outcome outcome = m_storage.handle(form, kind, type, data, channelCount());
    Answer a = result(outcome.result, outcome.data);
    a.refusal = outcome.refusal;
    return a;
}

FormEngine::Answer FormEngine::fromAccounts(const AccountForms::Outcome &outcome) const
{
    // When the outcome names one of the profile's general answers, that answer is used and the
    // result code and data are ignored.
    Answer a = outcome.answer.isEmpty() ? result(outcome.result, outcome.data) : fixed(outcome.answer);
    a.refusal = outcome.refusal;
    return a;
}

// Settings: {"UserInfoList": [{"UserName", "Password", "Priority", "UserIndex", ...}], ...}.
// Type 0 lists the accounts without their passwords. Type 1 adds one when "UserIndex" is
// -1 (its name not taken, the next free index given) and otherwise changes the one named
// by "UserName" (its index kept). Type 2 deletes the one named, unless it is an
// administrator (level 0). With "rightsForm", an added account gets "newUserRights" there
// under its name and a deleted one loses its entry. Refusals answer "Result" 1.
FormEngine::Answer FormEngine::handleRecorderUsers(const QString &form, int type, const QJsonObject &data)
{
    const QJsonObject def = m_store.formDef(form);
    QJsonObject state = m_store.get(form);
    QJsonArray users = state.value(QStringLiteral("UserInfoList")).toArray();
    const QString name = data.value(QStringLiteral("UserName")).toString();
    int found = -1;
    int nextIndex = 0;
    for (int i = 0; i < users.size(); ++i) {
        const QJsonObject user = users.at(i).toObject();
        if (user.value(QStringLiteral("UserName")).toString() == name)
            found = i;
        // One above the highest index in use: with 0, 1 and 4 the next is 5, and the gap is not
        // filled. An empty list starts at 0.
        nextIndex = qMax(nextIndex, user.value(QStringLiteral("UserIndex")).toInt() + 1);
    }
    auto refuse = [this](const QString &why) {
        Answer a = result(1);
        a.refusal = why;
        return a;
    };
    const QString rightsForm = def.value(QStringLiteral("rightsForm")).toString();
    // The rights of all accounts sit in one object under the account names. It is loaded before
    // the switch so that the cases below can change the copy.
    QJsonObject rights = rightsForm.isEmpty() ? QJsonObject() : m_store.get(rightsForm);

    switch (type) {
    case 0: {
        QJsonArray listed;
        for (const QJsonValue &user : qAsConst(users)) {
            QJsonObject entry = user.toObject();
            // Removed from the copies in the answer; users itself keeps the passwords.
            entry.remove(QStringLiteral("Password"));
            listed.append(entry);
        }
        state.insert(QStringLiteral("UserInfoList"), listed);
        return result(0, state);
    }
    case 1:
        // A missing "UserIndex" reads as 0 and so means a change, not a new account.
        if (data.value(QStringLiteral("UserIndex")).toInt() == -1) {
            if (name.isEmpty() || found >= 0)
                return refuse(QStringLiteral("the name \"%1\" is empty or taken").arg(name));
            // The new account keeps all members that were sent, with the -1 replaced by its real
            // index.
            QJsonObject entry = data;
            entry.insert(QStringLiteral("UserIndex"), nextIndex);
            users.append(entry);
            QJsonObject granted = def.value(QStringLiteral("newUserRights")).toObject();
            granted.insert(QStringLiteral("UserName"), name);
            rights.insert(name, granted);
        } else {
            if (found < 0)
                return refuse(QStringLiteral("no account is named \"%1\"").arg(name));
            QJsonObject entry = users.at(found).toObject();
            // Members that were not sent keep their values, so a change without "Password" leaves
            // the old one. The name cannot change here, since it is what found the account, and
            // the entry in the rights form stays valid.
            for (auto it = data.begin(); it != data.end(); ++it) {
                if (it.key() != QLatin1String("UserIndex"))
                    entry.insert(it.key(), it.value());
            }
            users[found] = entry;
        }
        break;
    case 2:
        if (found < 0)
            return refuse(QStringLiteral("no account is named \"%1\"").arg(name));
        // A missing "Priority" reads as 0 too, so such an account counts as an administrator and
        // is kept.
        if (users.at(found).toObject().value(QStringLiteral("Priority")).toInt() == 0)
            return refuse(QStringLiteral("an administrator is not deleted"));
        users.removeAt(found);
        rights.remove(name);
        break;
    default:
        return fixed(QStringLiteral("unknownType"));
    }
    // Reached by accepted changes alone, as refusals and lists return earlier. The accounts and
    // their rights are therefore stored together or not at all.
    state.insert(QStringLiteral("UserInfoList"), users);
    m_store.replace(form, FormStore::NoChannel, state);
    if (!rightsForm.isEmpty())
        m_store.replace(rightsForm, FormStore::NoChannel, rights);
    return result(0);
}

// Settings: {"OffsetSeconds": n} for a clock that runs n seconds off the local time, or
// {"FixedTime": [y, M, d, h, m, s]} for a clock that stands still (a test's fake time).
FormEngine::Answer FormEngine::handleClock(const QString &form, int slot, int type, const QJsonObject &data)
{
    QJsonObject state = m_store.get(form, slot);
    const QDateTime now = QDateTime::currentDateTime();
    if (type == 0) {
        QDateTime deviceTime;
        // A clock that stands still tells the same time however long the test runs, and
        // "OffsetSeconds" is ignored.
        if (state.contains(QStringLiteral("FixedTime")))
            deviceTime = fromTimeArray(state.value(QStringLiteral("FixedTime")));
        else
            deviceTime = now.addSecs(state.value(QStringLiteral("OffsetSeconds")).toInt());
        return result(0, QJsonObject{{QStringLiteral("Time"), timeArray(deviceTime)}});
    }
    if (type == 1) {
        const QDateTime wanted = fromTimeArray(data.value(QStringLiteral("Time")));
        if (!wanted.isValid())
            return fixed(QStringLiteral("badRequest"));
        // Setting the time keeps the kind of clock: a fixed one stands at the new time, a running
        // one gets a new offset. Set to 12:05:00 when the local time is 12:00:00, it stores 300
        // and tells 12:05:10 ten seconds later.
        if (state.contains(QStringLiteral("FixedTime")))
            state.insert(QStringLiteral("FixedTime"), timeArray(wanted));
        else
            state.insert(QStringLiteral("OffsetSeconds"), now.secsTo(wanted));
        state.insert(QStringLiteral("LastSetTime"), timeArray(wanted));
        m_store.replace(form, slot, state);
        return result(0);
    }
    return fixed(QStringLiteral("unknownType"));
}

// Settings: {"Paths": {"<path>": [{"PresetNo","Dwell","Speed"}, ...]}, "Running": path},
// "Running" present only while a cruise runs. Type 0 lists a path, 1 appends a point,
// 3 deletes point n (1-based) or, with -1, all of them, 4 starts the path's cruise (in
// place of one running), 5 stops it (a stop of a path that does not run changes nothing
// and is answered as done).
FormEngine::Answer FormEngine::handleCruise(const QString &form, int slot, int type, const QJsonObject &data)
{
    QJsonObject state = m_store.get(form, slot);
    QJsonObject paths = state.value(QStringLiteral("Paths")).toObject();
    // A missing path becomes -1 and is refused below, before the type is looked at.
    const int pathNo = data.value(QStringLiteral("CruisePath")).toInt(-1);
    const QString pathKey = QString::number(pathNo);
    QJsonArray points = paths.value(pathKey).toArray();
    const int maxPaths = m_store.formDef(form).value(QStringLiteral("maxPaths")).toInt(8);
    const int maxPoints = m_store.formDef(form).value(QStringLiteral("maxPoints")).toInt(32);
    // Both ends pass, so with the default of 8 the numbers 0 to 8 are accepted.
    if (pathNo < 0 || pathNo > maxPaths)
        return fixed(QStringLiteral("badRequest"));
    switch (type) {
    case 0:
        return result(0, QJsonObject{{QStringLiteral("CruisePath"), pathNo}, {QStringLiteral("Cruise"), points}});
    case 1:
        if (points.size() >= maxPoints)
            return fixed(QStringLiteral("badRequest"));
        points.append(QJsonObject{{QStringLiteral("PresetNo"), data.value(QStringLiteral("PresetNo")).toInt()},
                                  {QStringLiteral("Dwell"), data.value(QStringLiteral("Dwell")).toInt()},
                                  {QStringLiteral("Speed"), data.value(QStringLiteral("Speed")).toInt()}});
        // Types 1 and 3 leave the switch with changed points and are stored below; the other types
        // return on their own.
        break;
    case 3: {
        const int item = data.value(QStringLiteral("CruiseItemNo")).toInt(0);
        if (item == -1)
            points = QJsonArray();
        else if (item >= 1 && item <= points.size())
            points.removeAt(item - 1);
        else
            return fixed(QStringLiteral("badRequest"));
        break;
    }
    case 4:
        // There is one "Running" value per slot, which is why a start replaces the cruise that ran
        // before.
        state.insert(QStringLiteral("Running"), pathNo);
        m_store.replace(form, slot, state);
        return result(0);
    case 5:
        if (state.value(QStringLiteral("Running")).toInt(-1) == pathNo) {
            state.remove(QStringLiteral("Running"));
            m_store.replace(form, slot, state);
        }
        return result(0);
    default:
        return fixed(QStringLiteral("unknownType"));
    }
    paths.insert(pathKey, points);
    state.insert(QStringLiteral("Paths"), paths);
    m_store.replace(form, slot, state);
    return result(0);
}

// Settings per channel: {"Records": [[type, start, end], ...]}, seconds since the epoch.
// A search lists the records of each asked channel whose type shares a bit with
// "QueryType" and whose span meets [BeginDateTime, EndDateTime].
FormEngine::Answer FormEngine::handleRecords(const QString &form, const QJsonObject &data)
{
    // Read as doubles and then made 64-bit, because times and type masks may be larger than a
    // 32-bit int holds, and toInt() would turn those into 0.
    const qint64 begin = qint64(data.value(QStringLiteral("BeginDateTime")).toDouble());
    const qint64 end = qint64(data.value(QStringLiteral("EndDateTime")).toDouble());
    const qint64 typeMask = qint64(data.value(QStringLiteral("QueryType")).toDouble());
    if (begin > end)
        return fixed(QStringLiteral("badRequest"));
    QJsonArray results;
    for (const QJsonValue &chValue : data.value(QStringLiteral("Channels")).toArray()) {
        const int ch = chValue.toInt();
        // One channel out of range refuses the whole search, also when earlier channels already
        // had results.
        if (ch < 1 || ch > channelCount())
            return fixed(QStringLiteral("badChannel"));
        QJsonArray found;
        for (const QJsonValue &r : m_store.get(form, ch).value(QStringLiteral("Records")).toArray()) {
            const QJsonArray rec = r.toArray();
            // A record needs its type, start and end; shorter entries are passed over.
            if (rec.size() < 3)
                continue;
            const qint64 recType = qint64(rec[0].toDouble());
            const qint64 recStart = qint64(rec[1].toDouble());
            const qint64 recEnd = qint64(rec[2].toDouble());
            // Both ends count: a record from 100 to 200 is found by a search from 200 to 300. Type
            // 2 matches a mask of 6, as they share bit 1, while type 1 does not.
            if ((recType & typeMask) != 0 && recEnd >= begin && recStart <= end)
                found.append(rec);
        }
        // A channel without matches still gets its entry, with an empty list.
        results.append(QJsonObject{{QStringLiteral("Channel"), ch}, {QStringLiteral("Records"), found}});
    }
    return result(0, QJsonObject{{QStringLiteral("SearchResults"), results}});
}

// The days of a month with recordings, as a mask (bit 0 the 1st), in the device's local
// time. A "QueryResult" in the settings answers as it stands (a test's chosen mask);
// otherwise the mask follows the records of the form named "recordsFrom".
FormEngine::Answer FormEngine::handleMonthQuery(const QString &form, int slot, const QJsonObject &data)
{
    const QJsonObject settings = m_store.get(form, slot);
    if (settings.contains(QStringLiteral("QueryResult")))
        return result(0, QJsonObject{{QStringLiteral("QueryResult"), settings.value(QStringLiteral("QueryResult"))}});
    const QDate first(data.value(QStringLiteral("StartYear")).toInt(), data.value(QStringLiteral("StartMonth")).toInt(), 1);
    // A missing or wrong month gives an invalid date, for example month 0 when "StartMonth" was
    // not sent.
    if (!first.isValid())
        return fixed(QStringLiteral("badRequest"));
    // The first of the next month less one day, which gives the right length for each month and
    // for leap years.
    const QDate last = first.addMonths(1).addDays(-1);
    const qint64 monthStart = QDateTime(first, QTime(0, 0)).toSecsSinceEpoch();
    const qint64 monthEnd = QDateTime(last, QTime(23, 59, 59)).toSecsSinceEpoch();
    const QString recordsFrom = m_store.formDef(form).value(QStringLiteral("recordsFrom")).toString();
    // A form without a slot per channel asks for the records of channel 1.
    const int ch = slot == FormStore::NoChannel ? 1 : slot;
    qint64 mask = 0;
    for (const QJsonValue &r : m_store.get(recordsFrom, m_store.slotFor(recordsFrom, ch)).value(QStringLiteral("Records")).toArray()) {
        const QJsonArray rec = r.toArray();
        if (rec.size() < 3)
            continue;
        // Records are cut to the month first, so that day numbers of other months do not get into
        // the mask. One from 31 January to 2 February, asked for February, starts at day 1 and
        // sets bits 0 and 1, a mask of 3.
        const qint64 start = qMax(qint64(rec[1].toDouble()), monthStart);
        const qint64 end = qMin(qint64(rec[2].toDouble()), monthEnd);
        // After the cut, a record wholly outside the month starts after it ends.
        if (start > end)
            continue;
        const int firstDay = QDateTime::fromSecsSinceEpoch(start).date().day();
        const int lastDay = QDateTime::fromSecsSinceEpoch(end).date().day();
        for (int day = firstDay; day <= lastDay; ++day)
            mask |= qint64(1) << (day - 1);
    }
    return result(0, QJsonObject{{QStringLiteral("QueryResult"), mask}});
}

// Channel names come from the per-channel settings of the rename form named in the
// profile ("namesFrom"), so a rename shows up here; unnamed channels use "nameFormat".
FormEngine::Answer FormEngine::handlePreviewInfo(const QString &form)
{
    const QJsonObject def = m_store.formDef(form);
    const QString namesFrom = def.value(QStringLiteral("namesFrom")).toString();
    const QString format = def.value(QStringLiteral("nameFormat")).toString(QStringLiteral("CH%1"));
    QJsonArray channels;
    for (int ch = 1; ch <= channelCount(); ++ch) {
        QString name;
        if (!namesFrom.isEmpty()) {
            // Asked through slotFor() because the rename form may keep its settings in other slots
            // than this form. A missing member anywhere on the way gives an empty name.
            name = m_store.get(namesFrom, m_store.slotFor(namesFrom, ch))
                       .value(QStringLiteral("DeviceChannel")).toObject()
                       .value(QStringLiteral("DeviceChanName")).toString();
        }
        if (name.isEmpty())
            name = format.arg(ch);
        // Each name is wrapped in an array of its own: [["CH1"], ["CH2"]].
        channels.append(QJsonArray{name});
    }
    QJsonObject data = m_store.get(form);
    // The other settings of the form are told as stored; "Channels" is built anew for each request
    // and not written back.
    data.insert(QStringLiteral("Channels"), channels);
    return result(0, data);
}

// Settings: {"Progress": n, "Step": s, "Active": bool, "FailAt": n}. While an upgrade is
// active every query moves the progress on by the step, up to 100, or to -1 once it
// reaches "FailAt" (when 0 or more).
FormEngine::Answer FormEngine::handleProgress(const QString &form)
{
    QJsonObject state = m_store.get(form);
    int progress = state.value(QStringLiteral("Progress")).toInt();
    if (state.value(QStringLiteral("Active")).toBool()) {
        // With the default step of 25, four queries read 25, 50, 75 and 100.
        progress = qMin(100, progress + state.value(QStringLiteral("Step")).toInt(25));
        // "FailAt": the step at which the upgrade fails, as a device reports it (-1).
        const int failAt = state.value(QStringLiteral("FailAt")).toInt(-1);
        // Compared after the step was added: a "FailAt" of 50 gives 25 and then -1, and 0 fails at
        // the first query.
        if (failAt >= 0 && progress >= failAt)
            progress = -1;
        state.insert(QStringLiteral("Progress"), progress);
        // Once ended, further queries repeat the last value, 100 or -1, until firmwareReceived()
        // starts over.
        if (progress >= 100 || progress == -1)
            state.insert(QStringLiteral("Active"), false);
        m_store.replace(form, FormStore::NoChannel, state);
    }
    return result(0, QJsonObject{{QStringLiteral("Progress"), progress}});
}

void FormEngine::firmwareReceived(const QString &fileName, qint64 size)
{
    for (const QString &form : m_store.formsOfKind(QStringLiteral("progress"))) {
        QJsonObject state = m_store.get(form);
        // The state is read and written back with these members changed, so "Step" and "FailAt"
        // keep the values set before.
        state.insert(QStringLiteral("Progress"), 0);
        state.insert(QStringLiteral("Active"), true);
        state.insert(QStringLiteral("FileName"), fileName);
        state.insert(QStringLiteral("FileSize"), size);
        m_store.replace(form, FormStore::NoChannel, state);
    }
}

QByteArray FormEngine::exportContent(const QJsonObject &settings)
{
    // The Base64 form carries content that is not plain text, and it wins when both members are
    // present.
    if (settings.contains(QStringLiteral("ContentBase64")))
        return QByteArray::fromBase64(settings.value(QStringLiteral("ContentBase64")).toString().toLatin1());
    return settings.value(QStringLiteral("Content")).toString().toUtf8();
}

// Settings: {"FileName": name, "Content": text} or {"ContentBase64": ...}.
FormEngine::Answer FormEngine::handleExport(const QString &form)
{
    const QJsonObject settings = m_store.get(form);
    // Size and checksum are taken from the same bytes that exportFile() hands out, so a client can
    // check its download against them as long as the settings stay the same.
    const QByteArray content = exportContent(settings);
    return result(0, QJsonObject{
        {QStringLiteral("FileName"), settings.value(QStringLiteral("FileName")).toString()},
        {QStringLiteral("FileSize"), content.size()},
        {QStringLiteral("Md5sum"), QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex())}});
}

bool FormEngine::exportFile(const QString &name, QByteArray *content) const
{
    for (const QString &form : m_store.formsOfKind(QStringLiteral("export"))) {
        const QJsonObject settings = m_store.get(form);
        const QString fileName = settings.value(QStringLiteral("FileName")).toString();
        // A form without a file name must not match a request for an empty name. When two forms
        // share a name, the first one found is used.
        if (!fileName.isEmpty() && fileName == name) {
            *content = exportContent(settings);
            return true;
        }
    }
    return false;
}
