/*
 * Carries a page's device traffic from a form id to a command and back. Reads and writes wrap
 * their data with envelope and go through exchange, which checks "Result" on top of sendRequest's
 * transport and JSON checks. A successful read stores its data in a property of the holder and
 * marks the form read; a write needs that mark, lays the changes over the stored data and stores
 * the outcome once the device accepts it. Messages run nested event loops, so form state is copied
 * or looked up again around them.
 */
#include "PageFrame.h"

#include "DeviceBase.h"
#include "DeviceLookup.h"
#include "Hint.h"
#include "Loading.h"
#include "Translate.h"

#include <QJsonParseError>
#include <QVariant>
#include <QWidget>

namespace {
const QString kResult = QStringLiteral("Result");
const QString kData = QStringLiteral("Data");
} // namespace

PageFrame::PageFrame(QWidget *owner, const QString &deviceId, int deviceType, const PageFrameOptions &options)
    : deviceId(deviceId), deviceType(deviceType), m_owner(owner), m_options(options)
{
}

PageFrame::~PageFrame() = default;

std::shared_ptr<DeviceBase> PageFrame::device() const
{
    return findConfigDevice(deviceId);
}

QJsonObject PageFrame::envelope(int type, int ch, const QJsonValue &data, std::optional<bool> sendDev) const
{
    QJsonObject request{{QStringLiteral("Type"), type}, {QStringLiteral("Ch"), ch}, {kData, data}};
    // The form's own choice wins over the page's. When the answer is no, the key is left out
    // altogether, not sent as 0.
    if (sendDev.value_or(m_options.sendDev))
        request.insert(QStringLiteral("Dev"), 1);
    return request;
}

QJsonValue PageFrame::plainQueryData(std::optional<QueryData> choice) const
{
    if (choice.value_or(m_options.queryData) == QueryData::Object)
        return QJsonObject();
    return QStringLiteral("{}");
}

bool PageFrame::reports(bool flag) const
{
    switch (m_options.hints) {
    case HintPolicy::Always:
        return true;
    case HintPolicy::Never:
        return false;
    case HintPolicy::ByFlag:
        break;
    }
    return flag;
}

bool PageFrame::sendRequest(const QString &form, const QJsonObject &request, QJsonDocument *reply, bool showHint)
{
    // Cleared before anything can fail, so an early return never leaves the answer state of the
    // previous request behind.
    m_lastAnswered = false;
    const bool report = reports(showHint);
    // The shared pointer held here keeps the device object alive until the command returns, even
    // if the registry drops it meanwhile.
    const std::shared_ptr<DeviceBase> target = device();
    if (!target) {
        if (report)
            this->showHint(translate(QStringLiteral("DeviceConfig.DeviceNotExists")));
        return false;
    }

    // Bodies are never logged: several forms carry passwords.
    const QString text = QString::fromUtf8(QJsonDocument(request).toJson());
    Loading::instance(nullptr)->showTopmost();
    const CommandResult result = target->sendCommand(form, text);
    Loading::releaseInstance();

    if (result.status != 0) {
        if (report)
            this->showHint(translate(QStringLiteral("DeviceConfig.SendFailed")));
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.reply.toUtf8(), &error);
    // Filled before the format check, so after a false return the caller may hold a null document
    // or an array.
    if (reply)
        *reply = document;
    // Only an object carries "Result" and "Data"; anything else is no usable answer.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        if (report)
            this->showHint(translate(m_options.notJsonKey));
        return false;
    }
    m_lastAnswered = true;
    return true;
}

void PageFrame::showHint(const QString &text)
{
    auto *hint = new Hint(m_owner.data(), false);
    hint->setPlainText(text);
    hint->exec(); // deletes itself
}

bool PageFrame::ask(const QString &text)
{
    auto *hint = new Hint(m_owner.data(), true);
    hint->setPlainText(text);
    return hint->exec() == 1; // deletes itself
}

bool PageFrame::succeeded(const QJsonObject &reply)
{
    // A reply without "Result" counts as success; a "Result" that is not a number does not.
    const QJsonValue result = reply.value(kResult);
    // A number 0 passes, while 1, the string "0" and null all count as failure.
    return result.isUndefined() || (result.isDouble() && result.toDouble() == 0);
}

bool PageFrame::exchange(const QString &form, const QJsonObject &request, const QString &failedKey,
                         QJsonObject *data, bool showHint)
{
    QJsonDocument reply;
    if (!sendRequest(form, request, &reply, showHint))
        return false;
    const QJsonObject object = reply.object();
    if (!succeeded(object)) {
        // This message depends only on failedKey: neither the page's hint policy nor the showHint
        // flag, which govern sendRequest's messages, can silence it.
        if (!failedKey.isEmpty())
            this->showHint(translate(failedKey));
        return false;
    }
    // "Data" that is missing or not an object arrives as an empty object, and the exchange still
    // succeeds.
    if (data)
        *data = object.value(kData).toObject();
    return true;
}

bool PageFrame::command(const QString &form, const QJsonObject &request, const QString &failedKey,
                        const QString &successKey, bool showHint)
{
    if (!exchange(form, request, failedKey, nullptr, showHint))
        return false;
    if (!successKey.isEmpty())
        this->showHint(translate(successKey));
    return true;
}

void PageFrame::addForm(const FormBinding &binding)
{
    // Declaring an id a second time replaces its state, so the form counts as unread again.
    FormState state;
    state.binding = binding;
    state.ch = binding.ch;
    m_forms.insert(binding.id.isEmpty() ? binding.form : binding.id, state);
}

const PageFrame::FormState *PageFrame::state(const QString &form) const
{
    const auto it = m_forms.constFind(form);
    return it == m_forms.constEnd() ? nullptr : &it.value();
}

QObject *PageFrame::holderOf(const FormBinding &binding) const
{
    // Null once the page widget is gone, because m_owner is a QPointer; callers have to check for
    // it.
    return binding.holder ? binding.holder : static_cast<QObject *>(m_owner.data());
}

bool PageFrame::readForm(const QString &form, QJsonObject *data, int ch, const QJsonValue &query)
{
    const auto it = m_forms.find(form);
    Q_ASSERT_X(it != m_forms.end(), "PageFrame::readForm", "form not declared with addForm");
    if (it == m_forms.end())
        return false;
    // Until this read succeeds, what was kept from an earlier one may belong to another
    // channel or be out of date: the form is not writable meanwhile.
    it->read = false;
    // A copy, because the table entry behind the iterator may move or vanish while exchange runs.
    const FormBinding binding = it->binding;
    // Without a given channel the read uses the declared one, not the last one read: a form
    // declared on 1 and last read on 3 is read on 1 again.
    const int channel = ch == kFormChannel ? binding.ch : ch;
    // The caller's query comes first, then the form's slot, and the plain query only when both are
    // absent.
    const QJsonValue payload = !query.isUndefined() ? query
                               : !binding.slot.isEmpty() ? QJsonValue(binding.slot)
                                                      : plainQueryData(binding.queryData);
    QJsonObject replyData;
    // A message runs a nested event loop, so the form table is looked up again afterwards.
    if (!exchange(binding.form, envelope(0, channel, payload, binding.sendDev), binding.readFailedKey, &replyData,
                  binding.readHint))
        return false;
    // An answer larger than the page can hold is neither kept nor shown: rendering it
    // would hold the interface for minutes, and writing it back cut short would lose
    // what the page left out.
    if (binding.fits && !binding.fits(replyData)) {
        tellOversized(binding.partKey, binding.limit);
        return false;
    }
    // The channel is stored together with the read mark so that a later write goes back to the
    // channel this data came from.
    FormState &state = m_forms[form];
    state.ch = channel;
    state.read = true;
    setKeptData(form, replyData);
    if (data)
        *data = replyData;
    return true;
}

bool PageFrame::isFormRead(const QString &form) const
{
    const FormState *s = state(form);
    return s && s->read && holderOf(s->binding);
}

int PageFrame::formChannel(const QString &form) const
{
    const FormState *s = state(form);
    // Before the first successful read this is the declared channel; an undeclared form gives 1.
    return s ? s->ch : 1;
}

QJsonObject PageFrame::keptData(const QString &form) const
{
    const FormState *s = state(form);
    if (!s)
        return QJsonObject();
    const QObject *holder = holderOf(s->binding);
    if (!holder)
        return QJsonObject();
    // A property that was never set yields an invalid variant, which each conversion below turns
    // into an empty object.
    const QVariant value = holder->property(s->binding.property.constData());
    switch (s->binding.keptAs) {
    case KeptAs::VariantMap:
        return QJsonObject::fromVariantMap(value.toMap());
    case KeptAs::VariantHash:
        return QJsonObject::fromVariantHash(value.toHash());
    case KeptAs::JsonObject:
        return value.toJsonObject();
    }
    return QJsonObject();
}

void PageFrame::setKeptData(const QString &form, const QJsonObject &data)
{
    const FormState *s = state(form);
    if (!s)
        return;
    QObject *holder = holderOf(s->binding);
    if (!holder)
        return;
    QVariant value;
    // The stored type has to match the one keptData converts from; both switches follow the same
    // keptAs.
    switch (s->binding.keptAs) {
    case KeptAs::VariantMap:
        value = data.toVariantMap();
        break;
    case KeptAs::VariantHash:
        value = data.toVariantHash();
        break;
    case KeptAs::JsonObject:
        value = QVariant::fromValue(data);
        break;
    }
    holder->setProperty(s->binding.property.constData(), value);
}

bool PageFrame::checkWritable(const QString &form)
{
    const FormState *s = state(form);
    Q_ASSERT_X(s, "PageFrame::checkWritable", "form not declared with addForm");
    if (!s)
        return false;
    if (isFormRead(form))
        return true;
    // Writing back what was never read would overwrite the device's settings with the
    // form's placeholders, or with what another channel holds.
    const FormBinding &binding = s->binding;
    // The first non-empty key wins: with no unreadKey but a readFailedKey, the operator sees the
    // same text as for a failed read.
    const QString key = !binding.unreadKey.isEmpty()       ? binding.unreadKey
                        : !binding.readFailedKey.isEmpty()  ? binding.readFailedKey
                        : !binding.writeFailedKey.isEmpty() ? binding.writeFailedKey
                                                         : QStringLiteral("DeviceConfig.SendFailed");
    // There is no per-call flag here, so the refusal is told under ByFlag as well as Always.
    if (m_options.hints != HintPolicy::Never)
        showHint(translate(key));
    return false;
}

bool PageFrame::writeForm(const QString &form, const QJsonObject &changes, int ch, const QJsonObject &beside)
{
    if (!checkWritable(form))
        return false;
    const FormState *s = state(form);
    const FormBinding binding = s->binding;
    const QJsonObject data = merged(keptData(form), changes);
    // The sent object is separate from the one kept later. With kept {"A":1}, changes {"A":2} and
    // slot {"AbilityType":1}, the device gets {"A":2,"AbilityType":1} and the page keeps {"A":2}.
    QJsonObject sent = data;
    // Slot members go in first, so a member of beside with the same key replaces them. Both
    // replace whole values, without the key-by-key merging that changes get.
    for (const QJsonObject &extra : {binding.slot, beside})
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            sent.insert(it.key(), it.value());
    const int channel = ch == kFormChannel ? s->ch : ch;
    if (!exchange(binding.form, envelope(1, channel, sent, binding.sendDev), binding.writeFailedKey, nullptr, true))
        return false;
    // Reached only after success: a failed write leaves the earlier data in place, and a retry
    // lays its changes over that.
    setKeptData(form, data);
    if (!binding.writeSuccessKey.isEmpty())
        showHint(translate(binding.writeSuccessKey));
    return true;
}

void PageFrame::tellOversized(const QString &partKey, int limit)
{
    // The first arg fills the lowest-numbered place marker and the second the next, so the
    // translation has to number the part name before the limit.
    showHint(translate(QStringLiteral("DeviceConfig.AnswerTooLarge")).arg(translate(partKey)).arg(limit));
}

void PageFrame::tellSaved(const QString &successKey, const QStringList &unreadPartKeys)
{
    if (unreadPartKeys.isEmpty()) {
        showHint(translate(successKey));
        return;
    }
    QStringList parts;
    for (const QString &key : unreadPartKeys)
        parts << translate(key);
    showHint(translate(QStringLiteral("DeviceConfig.SavedExceptUnread")).arg(parts.join(QLatin1Char('\n'))));
}

QJsonObject PageFrame::merged(QJsonObject base, const QJsonObject &changes)
{
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        const QJsonValue current = base.value(it.key());
        // Only two objects merge: {"A":{"x":1,"y":2}} with {"A":{"x":5}} gives
        // {"A":{"x":5,"y":2}}. Arrays are replaced whole, so [1,2,3] with [9] becomes [9], and a
        // caller changing one entry has to pass the full array.
        if (it.value().isObject() && current.isObject())
            base.insert(it.key(), merged(current.toObject(), it.value().toObject()));
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

QJsonObject PageFrame::edited(const QJsonObject &shown, const QJsonObject &current)
{
    QJsonObject changes;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        // A key missing from shown reads as undefined and so counts as edited, while a key found
        // only in shown is ignored. A nested object that differs anywhere is returned whole, not
        // reduced to its changed members.
        if (shown.value(it.key()) != it.value())
            changes.insert(it.key(), it.value());
    }
    return changes;
}
