/*
 * Plays the IoT cloud inside the process: device lists, records and stream settings come from a
 * JSON fixture, and device commands go on over HTTP to the address the fixture names. The SDK
 * calls enter themselves in a log and then answer. Events and single frames are jobs on one event
 * thread, while a live or replay stream has its own thread that plays the clip. m_mutex guards the
 * log, streams, buffers, replies and login contexts, m_jobMutex the job queue, and each stream's
 * mutex its playback state. Callbacks are made with none of these locks held, so they may call
 * back in.
 */
#include "FakeIotBackend.h"

#include "AnnexB.h"
#include "DeviceEnvelope.h"
#include "DeviceHttpClient.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cstring>

namespace {

// Handles of all kinds share one map, and the kind tells closeStream and control whether a handle
// fits the call. It also decides what happens at the end of the clip.
enum StreamKind { Live = 0, Replay = 1, Talk = 2 };

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject parseObject(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Clearing the whole field first supplies the terminating zero, because at most N - 1 bytes are
// copied after it. With N = 8, a text of 10 bytes keeps its first 7.
template <size_t N>
void copyText(char (&field)[N], const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), std::min<size_t>(size_t(bytes.size()), N - 1));
}

// Entries beyond kIotDeviceListCapacity are dropped. A missing status counts as 1, the same
// default that openStream uses, so such a device can also be streamed.
void fillList(IotDeviceList *list, const QJsonArray &entries)
{
    list->valid = 1;
    list->count = std::min<int>(entries.size(), kIotDeviceListCapacity);
    for (int i = 0; i < list->count; ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        IotDeviceRecord &record = list->records[i];
        copyText(record.deviceId, entry.value(QStringLiteral("id")).toString());
        copyText(record.productName, entry.value(QStringLiteral("name")).toString());
        copyText(record.nickName, entry.value(QStringLiteral("nickname")).toString());
        copyText(record.nodeType, entry.value(QStringLiteral("nodeType")).toString());
        record.status = entry.value(QStringLiteral("status")).toInt(1);
    }
}

// The number after the last "-CH" is the channel, so "Gate-CH3" gives 3. A name without the marker
// gives 1, and a tail that is not a number converts to 0 and is raised to 1.
int channelOfName(const QString &name)
{
    const int at = name.lastIndexOf(QLatin1String("-CH"));
    return at < 0 ? 1 : std::max(1, name.mid(at + 3).toInt());
}

// A null argument becomes a null QString and is logged like an empty one.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

// handle and kind are set before the thread starts and are read without the stream's mutex; stop,
// paused, iFrameOnly, speed and index change under it. The map and the thread both hold the stream
// by shared pointer, so it outlives its removal from the map while the thread still runs.
struct FakeIotBackend::Stream
{
    int handle = 0;
    int kind = Live;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool paused = false;
    bool iFrameOnly = false;
    int speed = 0;
    int index = 0;
};

// key is "ip:port", so sub-devices behind the same gateway share one remembered login.
struct FakeIotBackend::Target
{
    QString key;
    RequestContext context;
    int channel = 1;
};

FakeIotBackend::FakeIotBackend(const QJsonObject &fixture) : m_fixture(fixture)
{
    const QJsonObject media = fixture.value(QStringLiteral("media")).toObject();
    const QString clipPath = media.value(QStringLiteral("clip")).toString();
    // Without a readable clip m_clip stays empty; streams then still open but deliver no pictures.
    if (!clipPath.isEmpty()) {
        QFile file(clipPath);
        if (file.open(QIODevice::ReadOnly)) {
            for (const calvanetest::AccessUnit &unit :
                 calvanetest::splitAccessUnits(file.readAll(), calvanetest::Codec::H264))
                m_clip.append(Picture{unit.data, unit.key});
        }
    }
    // The rate is raised to at least 1 to keep the division defined. The default of 25 gives 40 ms
    // per picture, and 30 gives 33 because the division drops the rest.
    m_frameMs = 1000 / std::max(1, media.value(QStringLiteral("fps")).toInt(25));
    const QJsonObject intercom = fixture.value(QStringLiteral("intercom")).toObject();
    m_event3DelayMs = intercom.value(QStringLiteral("event3DelayMs")).toInt(0);
    m_event7DelayMs = intercom.value(QStringLiteral("event7DelayMs")).toInt(0);
    m_eventThread = std::thread([this] { runEvents(); });
}

// Streams are closed first. The event thread then finishes the job in hand and leaves, so jobs
// still queued are never delivered. Its function uses this object, which is why it is joined
// before the members go. Record arrays that were not released are freed last. The destructor must
// not run on the event thread, which cannot join itself.
FakeIotBackend::~FakeIotBackend()
{
    stopAll();
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        m_stopping = true;
    }
    m_jobWake.notify_all();
    m_eventThread.join();
    for (void *buffer : m_buffers)
        delete[] static_cast<IotRecordSpan *>(buffer);
}

// The text must have a JSON object at its top level. error may be null and is left alone on
// success.
std::shared_ptr<FakeIotBackend> FakeIotBackend::fromFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        if (error)
            *error = parseError.errorString();
        return nullptr;
    }
    return std::make_shared<FakeIotBackend>(document.object());
}

// --- test controls -------------------------------------------------------------------

void FakeIotBackend::post(int delayMs, std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_jobMutex);
        // A negative delay counts as zero. The steady clock keeps due times unaffected by changes
        // of the system time. runEvents relies on Job's ordering to bring the earliest due job to
        // the front of the heap.
        m_jobs.push_back(Job{std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, delayMs)),
                             m_jobSequence++, std::move(job)});
        std::push_heap(m_jobs.begin(), m_jobs.end());
    }
    m_jobWake.notify_all();
}

// Runs the jobs one after another. Each wait is followed by a fresh look at the queue, because a
// wake-up can mean a stop, a new job or nothing at all.
void FakeIotBackend::runEvents()
{
    std::unique_lock<std::mutex> lock(m_jobMutex);
    while (!m_stopping) {
        if (m_jobs.empty()) {
            m_jobWake.wait(lock);
            continue;
        }
        if (m_jobs.front().due > std::chrono::steady_clock::now()) {
            // A post during this wait wakes the thread, so a new job due in 10 ms is not held up
            // by one due in 500 ms.
            m_jobWake.wait_until(lock, m_jobs.front().due);
            continue;
        }
        std::pop_heap(m_jobs.begin(), m_jobs.end());
        Job job = std::move(m_jobs.back());
        m_jobs.pop_back();
        // Set before the lock is released: the queue may be empty while its last job still runs,
        // and waitIdle has to tell that from being idle.
        m_jobRunning = true;
        // The job runs unlocked because it may lead to another post, which takes the same mutex.
        lock.unlock();
        job.run();
        lock.lock();
        m_jobRunning = false;
        // Wakes waitIdle, which waits on the same condition variable as this thread.
        m_jobWake.notify_all();
    }
}

// Returns false when the time runs out first. Jobs with a due time still ahead count as pending,
// while stream threads do not count. Called from inside a job it can only time out, since
// m_jobRunning is set for as long as that job lasts.
bool FakeIotBackend::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_jobMutex);
    return m_jobWake.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_jobs.empty() && !m_jobRunning; });
}

void FakeIotBackend::sendStatus(const QString &iotId, int value, qint64 time, int delayMs)
{
    const QJsonObject status{{QStringLiteral("value"), value}, {QStringLiteral("time"), double(time)}};
    const QJsonObject event{{QStringLiteral("method"), QStringLiteral("thing.status")},
                            {QStringLiteral("params"),
                             QJsonObject{{QStringLiteral("iotId"), iotId}, {QStringLiteral("status"), status}}}};
    // The event concerns a device and no stream, so it carries 0, the value openStream returns
    // when it opens nothing.
    sendEvent(0, 11, compact(event), delayMs);
}

void FakeIotBackend::sendEvent(int handle, int eventType, const QByteArray &text, int delayMs)
{
    // The job holds its own copy of text. The pointer handed to deliverEvent is valid during the
    // callback and not after it.
    post(delayMs, [handle, eventType, text] { deliverEvent(handle, eventType, text.constData()); });
}

void FakeIotBackend::sendFrame(int handle, const Frame &frame, int delayMs)
{
    // The frame is copied into the job and info.payload points into that copy, so a receiver must
    // copy the bytes it wants to keep.
    post(delayMs, [handle, frame] {
        IotFrameInfo info{};
        info.mediaKind = frame.mediaKind;
        info.codec = frame.codec;
        info.keyFrame = frame.keyFrame ? 1 : 0;
        info.payload = frame.payload.constData();
        info.length = frame.payload.size();
        info.timeMs = frame.timeMs;
        info.audioParam1 = frame.audioParam1;
        info.audioParam2 = frame.audioParam2;
        info.audioParam3 = frame.audioParam3;
        deliverFrame(handle, info);
    });
}

// The next openIntercom and setTalkFormat read the new delays; events already posted keep their
// due time.
void FakeIotBackend::setIntercomDelays(int event3DelayMs, int event7DelayMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_event3DelayMs = event3DelayMs;
    m_event7DelayMs = event7DelayMs;
}

// The reply holds for the identifier whichever device is asked, until it is replaced or cleared.
void FakeIotBackend::setTranReply(const QString &identifier, const QByteArray &reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tranReplies.insert(identifier, reply);
}

void FakeIotBackend::clearTranReplies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tranReplies.clear();
}

// An empty name returns the whole log. Other names have to be the logged ones, such as
// ims_iot_sdk_seek, and not the method names here.
QJsonArray FakeIotBackend::calls(const QString &function) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (function.isEmpty())
        return m_calls;
    QJsonArray out;
    for (const QJsonValue &call : m_calls)
        if (call.toObject().value(QStringLiteral("fn")).toString() == function)
            out.append(call);
    return out;
}

void FakeIotBackend::clearCalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls = QJsonArray();
}

// Intercom streams count too, although they have no thread.
int FakeIotBackend::openStreamCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_streams.size());
}

// Counts the arrays queryRecord handed out that have not come back through releaseBuffer.
int FakeIotBackend::outstandingBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_buffers.size());
}

// Takes m_mutex, which is not recursive, so callers must log before they lock it themselves.
void FakeIotBackend::log(const char *function, const QJsonArray &args)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.append(QJsonObject{{QStringLiteral("fn"), QLatin1String(function)}, {QStringLiteral("args"), args}});
}

// --- session and devices --------------------------------------------------------------

int FakeIotBackend::init()
{
    log("ims_iot_sdk_init", {});
    return 0;
}

void FakeIotBackend::uninit()
{
    log("ims_iot_sdk_uninit", {});
    // The event thread goes on until the destructor, so posted events still arrive after this.
    stopAll();
}

int FakeIotBackend::setRegionType(int region)
{
    log("ims_iot_sdk_setRegionType", {region});
    // Here 1 means accepted and 0 refused, the reverse of the calls that return 0 on success.
    return m_fixture.value(QStringLiteral("regionRefused")).toBool() ? 0 : 1;
}

int FakeIotBackend::createSessionByOauth2(const char *appKey, const char *appSecret, const char *authCode,
                                          const char *location, char *result)
{
    log("ims_iot_sdk_createSessionByOauth2", {text(appKey), text(appSecret), text(authCode), text(location)});
    const QJsonObject session = m_fixture.value(QStringLiteral("session")).toObject();
    const QString expected = session.value(QStringLiteral("authCode")).toString();
    // Without an authCode in the fixture any code is accepted; with one the code must match
    // exactly. refuse fails the call in both cases.
    if (session.value(QStringLiteral("refuse")).toBool() || (!expected.isEmpty() && expected != text(authCode)))
        return -1;
    // The call passes no size, so the caller's buffer must hold 12 characters and the terminating
    // zero.
    if (result)
        std::strcpy(result, "session open");
    return 0;
}

int FakeIotBackend::getDeviceList(IotDeviceList *list)
{
    log("ims_iot_sdk_getDeviceList", {});
    const QJsonObject overrides = m_fixture.value(QStringLiteral("deviceList")).toObject();
    const int result = overrides.value(QStringLiteral("result")).toInt(0);
    // A nonzero result from the fixture returns before the list is touched.
    if (result != 0 || !list)
        return result;
    fillList(list, m_fixture.value(QStringLiteral("devices")).toArray());
    // The overrides come after the filling, so a fixture can report values that differ from the
    // records: with three devices and a count of 5, the list says 5.
    if (overrides.contains(QStringLiteral("valid")))
        list->valid = overrides.value(QStringLiteral("valid")).toInt();
    if (overrides.contains(QStringLiteral("count")))
        list->count = overrides.value(QStringLiteral("count")).toInt();
    return 0;
}

// Searches the top-level devices. A known one without subDevices gives 0 and an empty list, an
// unknown id gives -1.
int FakeIotBackend::getSubDeviceList(const char *gatewayId, IotDeviceList *list)
{
    log("ims_iot_sdk_getSubDeviceList", {text(gatewayId)});
    for (const QJsonValue &device : m_fixture.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject gateway = device.toObject();
        if (gateway.value(QStringLiteral("id")).toString() == text(gatewayId)) {
            if (list)
                fillList(list, gateway.value(QStringLiteral("subDevices")).toArray());
            return 0;
        }
    }
    return -1;
}

// Checks each top-level device before its sub-devices, and the first match wins. gateway is
// written just for a sub-device, so a caller can tell from an empty one that the device stands
// alone. An unknown id gives an empty object and leaves both outputs as they were.
QJsonObject FakeIotBackend::deviceOf(const QString &id, QJsonObject *gateway, int *channel) const
{
    for (const QJsonValue &value : m_fixture.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject device = value.toObject();
        if (device.value(QStringLiteral("id")).toString() == id) {
            if (channel)
                *channel = 1;
            return device;
        }
        for (const QJsonValue &subValue : device.value(QStringLiteral("subDevices")).toArray()) {
            const QJsonObject sub = subValue.toObject();
            if (sub.value(QStringLiteral("id")).toString() != id)
                continue;
            if (gateway)
                *gateway = device;
            // An explicit ch wins over the name: "Yard-CH5" with ch 2 is channel 2, and without ch
            // it is channel 5.
            if (channel)
                *channel = sub.value(QStringLiteral("ch")).toInt(channelOfName(sub.value(QStringLiteral("name")).toString()));
            return sub;
        }
    }
    return QJsonObject();
}

bool FakeIotBackend::target(const QString &id, Target *out) const
{
    QJsonObject gateway;
    int channel = 1;
    const QJsonObject device = deviceOf(id, &gateway, &channel);
    // A sub-device is reached through its gateway, so the address comes from there. An unknown id
    // ends here as well, as its empty object has no sim entry.
    const QJsonObject sim = (gateway.isEmpty() ? device : gateway).value(QStringLiteral("sim")).toObject();
    if (sim.isEmpty())
        return false;
    out->context.ip = sim.value(QStringLiteral("address")).toString();
    out->context.port = QString::number(sim.value(QStringLiteral("port")).toInt());
    out->context.userName = sim.value(QStringLiteral("user")).toString();
    out->context.password = sim.value(QStringLiteral("password")).toString();
    out->key = out->context.ip + QLatin1Char(':') + out->context.port;
    out->channel = channel;
    return true;
}

// m_mutex is held for reading and for storing the login context but not across the HTTP requests,
// so a slow device does not block the log or the other streams. A failed request returns before
// the context is stored.
bool FakeIotBackend::forward(Target &target, const QString &form, const QJsonObject &envelope, QByteArray *reply)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An address not yet contacted yields a default context, whose empty sHash leads to the
        // login below.
        const RequestContext known = m_contexts.value(target.key);
        target.context.sHash = known.sHash;
        target.context.cHash = known.cHash;
        target.context.xHash = known.xHash;
    }
    if (target.context.sHash.isEmpty()) {
        // A device hands out its echo tokens with the login answer and refuses commands
        // that do not carry them, so the cloud logs in to it first, as a LAN client does.
        const QJsonObject login = DeviceEnvelope::make(0, 1, 1);
        QByteArray loginReply;
        if (!DeviceHttpClient::instance()->post(target.context, QStringLiteral("POST"),
                                                QStringLiteral("frmUserLogin"), login, loginReply))
            return false;
    }
    if (!DeviceHttpClient::instance()->post(target.context, QStringLiteral("POST"), form, envelope, *reply))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept for the next command to the same address, which can then skip the login.
    m_contexts.insert(target.key, target.context);
    return true;
}

// Failures travel inside the answer as code 400, 404 or 504, so ok is true on every path and
// tranData hands the text to the caller.
QByteArray FakeIotBackend::transControl(const QString &id, const QByteArray &payload, bool *ok)
{
    const QJsonObject request = parseObject(payload);
    const QString form = request.value(QStringLiteral("TransUrl")).toString();
    // Payload is JSON text within a JSON string and needs a second parse. Text that does not parse
    // gives an empty object and ends in code 400.
    const QJsonObject envelope = parseObject(request.value(QStringLiteral("Payload")).toString().toUtf8());
    *ok = true;
    Target to;
    if (form.isEmpty() || envelope.isEmpty())
        return compact({{QStringLiteral("code"), 400}, {QStringLiteral("message"), QStringLiteral("bad request")}});
    if (!target(id, &to))
        return compact({{QStringLiteral("code"), 404}, {QStringLiteral("message"), QStringLiteral("no such device")}});
    QByteArray answerText;
    if (!forward(to, form, envelope, &answerText))
        return compact({{QStringLiteral("code"), 504}, {QStringLiteral("message"), QStringLiteral("device silent")}});

    // The cloud carries the device's answer code in a header of its own.
    QJsonObject answer = parseObject(answerText);
    // {"Result":0,"Data":{}} becomes {"Data":{},"Header":{"Code":0}}. An answer without Result
    // goes on as it is.
    if (answer.contains(QStringLiteral("Result"))) {
        answer.insert(QStringLiteral("Header"),
                      QJsonObject{{QStringLiteral("Code"), answer.value(QStringLiteral("Result"))}});
        answer.remove(QStringLiteral("Result"));
    }
    const QString answerPayload = QString::fromUtf8(compact(answer));
    return compact({{QStringLiteral("code"), 200},
                    {QStringLiteral("data"), QJsonObject{{QStringLiteral("ResultCode"), 0},
                                                         {QStringLiteral("Payload"), answerPayload},
                                                         {QStringLiteral("PayloadLen"), answerPayload.size()}}}});
}

// The caller's payload becomes Data in the envelope, next to the channel that target found. Unlike
// transControl, this returns the device's reply unwrapped and reports a failure through ok.
QByteArray FakeIotBackend::ptzControl(const QString &id, const QByteArray &payload, bool *ok)
{
    Target to;
    QByteArray answer;
    *ok = target(id, &to)
          && forward(to, QStringLiteral("PtzControl"),
                     {{QStringLiteral("Type"), 1}, {QStringLiteral("Dev"), 1}, {QStringLiteral("Ch"), to.channel},
                      {QStringLiteral("Data"), parseObject(payload)}},
                     &answer);
    return answer;
}

bool FakeIotBackend::tranData(const char *id, const char *identifier, const char *payload, char *reply,
                              int replySize)
{
    log("ims_iot_sdk_tranData", {text(id), text(identifier), text(payload), replySize});
    const QString name = text(identifier);
    QByteArray answer;
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A reply set beforehand wins over forwarding. An empty one leaves answer empty, so the
        // two forwarded names still go to the device and other names fail. The lock ends with this
        // block because forward takes m_mutex itself.
        if (m_tranReplies.contains(name)) {
            answer = m_tranReplies.value(name);
            ok = !answer.isEmpty();
        }
    }
    if (answer.isEmpty() && name == QLatin1String("TransControlv2"))
        answer = transControl(text(id), payload, &ok);
    else if (answer.isEmpty() && name == QLatin1String("PtzControl"))
        answer = ptzControl(text(id), payload, &ok);
    // One byte is kept for the terminating zero, so an answer of 99 bytes needs a replySize of
    // 100. An answer that does not fit fails the call and leaves reply untouched instead of being
    // cut.
    if (!ok || !reply || answer.size() + 1 > replySize)
        return false;
    std::memcpy(reply, answer.constData(), size_t(answer.size()));
    reply[answer.size()] = '\0';
    return true;
}

int FakeIotBackend::queryRecord(const char *id, int start, int end, IotRecordSpan **spans, int *count)
{
    log("ims_iot_sdk_queryRecord", {text(id), start, end});
    const QJsonObject device = deviceOf(text(id));
    if (device.isEmpty() || !spans || !count)
        return -1;
    QVector<IotRecordSpan> found;
    for (const QJsonValue &value : device.value(QStringLiteral("records")).toArray()) {
        const QJsonArray span = value.toArray();
        const IotRecordSpan record{span.at(0).toInt(), span.at(1).toInt(), span.at(2).toInt()};
        // Finds the spans that overlap the query and returns them whole. For 100 to 200, a span
        // from 50 to 101 is found, while one from 50 to 100 merely touches and is not.
        if (record.endTime > start && record.startTime < end)
            found.append(record);
    }
    *count = found.size();
    // With no match *spans is not written, so a caller has to look at the count first.
    if (found.isEmpty())
        return 0;
    auto *array = new IotRecordSpan[size_t(found.size())];
    std::copy(found.cbegin(), found.cend(), array);
    *spans = array;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caller holds the array until releaseBuffer; the entry here lets the destructor free it
    // if that call never comes.
    m_buffers.insert(array);
    return 0;
}

// Deletes just the pointers still registered, so a null, unknown or repeated one is ignored. The
// cast restores the type the array was allocated with, which delete[] needs.
void FakeIotBackend::releaseBuffer(void *buffer)
{
    log("ims_iot_sdk_releaseBuffer", {});
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffers.erase(buffer))
        delete[] static_cast<IotRecordSpan *>(buffer);
}

// --- streams --------------------------------------------------------------------------

int FakeIotBackend::openStream(const QString &id, int kind)
{
    const QJsonObject device = deviceOf(id);
    // An unknown or offline device gives 0, which callers treat as no stream.
    if (device.isEmpty() || device.value(QStringLiteral("status")).toInt(1) != 1)
        return 0;
    auto stream = std::make_shared<Stream>();
    stream->kind = kind;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set before the thread starts, as the thread passes it with each picture. The first picture
    // can arrive before the caller has received the handle.
    stream->handle = m_nextHandle++;
    if (kind != Talk)
        stream->thread = std::thread(&FakeIotBackend::runStream, stream, m_clip, m_frameMs);
    m_streams.emplace(stream->handle, stream);
    return stream->handle;
}

// Uses its arguments and no backend object. The lock is held except during the waits and the
// delivery of a picture.
void FakeIotBackend::runStream(std::shared_ptr<Stream> stream, QVector<Picture> clip, int frameMs)
{
    std::unique_lock<std::mutex> lock(stream->mutex);
    qint64 loops = 0;
    while (!stream->stop) {
        // A replay stays at its end until a seek moves index back, while a live stream wraps
        // around below. An empty clip counts as ended for both, which keeps clip.at from being
        // reached.
        const bool ended = stream->index >= clip.size() && (stream->kind == Replay || clip.isEmpty());
        if (stream->paused || ended) {
            // control() and closeStream() wake this wait; without them the state is looked at
            // again after 50 ms.
            stream->wake.wait_for(lock, std::chrono::milliseconds(50));
            continue;
        }
        if (stream->index >= clip.size()) {
            stream->index = 0; // a live camera never runs out
            ++loops;
        }
        const int position = stream->index++;
        const Picture &picture = clip.at(position);
        // Skipped pictures cost no waiting: with a key picture at every 25th place, the stream
        // passes through the clip 25 times as fast.
        if (stream->iFrameOnly && !picture.key)
            continue;
        IotFrameInfo info{};
        info.mediaKind = 0;
        info.codec = 0; // H.264
        info.keyFrame = picture.key ? 1 : 0;
        info.payload = picture.data.constData();
        info.length = picture.data.size();
        // Times keep growing over the loops. With 100 pictures of 40 ms, position 5 in the second
        // round gets (1 * 100 + 5) * 40 = 4200.
        info.timeMs = int((loops * clip.size() + position) * frameMs);
        const int speed = stream->speed;
        // Delivered unlocked, since the callback may pause, seek or close this same stream and
        // those calls take its mutex.
        lock.unlock();
        deliverFrame(stream->handle, info);
        lock.lock();
        // Each step of speed halves or doubles the wait, up to four steps: 40 ms becomes 10 at
        // speed 2, 160 at -2, and 2 at 4 or more.
        const int waitMs = speed >= 0 ? frameMs >> std::min(speed, 4) : frameMs << std::min(-speed, 4);
        // Only stop ends this wait early; a change of the other settings shows in the next round.
        stream->wake.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stream->stop; });
    }
}

int FakeIotBackend::closeStream(int handle, int kind)
{
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_streams.find(handle);
        // A handle of another kind is refused and stays open. As the entry is erased under the
        // same lock, a second close of a handle gets -1.
        if (it == m_streams.end() || it->second->kind != kind)
            return -1;
        stream = it->second;
        m_streams.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        stream->stop = true;
    }
    stream->wake.notify_all();
    // Neither mutex is held here: the stream's thread needs its own mutex to see stop, and a
    // callback in progress may need m_mutex before it can return. Intercom streams have no thread
    // to join.
    if (stream->thread.joinable()) {
        // Closed from its own frame callback: the thread ends by itself after the callback.
        if (stream->thread.get_id() == std::this_thread::get_id())
            stream->thread.detach();
        else
            stream->thread.join();
    }
    return 0;
}

// The handles are copied first because closeStream locks m_mutex and erases from the map. One that
// was closed in the meantime just gives -1.
void FakeIotBackend::stopAll()
{
    std::vector<std::pair<int, int>> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &entry : m_streams)
            open.emplace_back(entry.first, entry.second->kind);
    }
    for (const auto &entry : open)
        closeStream(entry.first, entry.second);
}

// The common path of iFrameOnly, pause, seek and setSpeed. change runs under the stream's mutex,
// between two pictures, and must not call back into the stream. Intercom handles are refused with
// -1.
int FakeIotBackend::control(int handle, const std::function<void(Stream &)> &change)
{
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_streams.find(handle);
        if (it == m_streams.end() || it->second->kind == Talk)
            return -1;
        stream = it->second;
    }
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        change(*stream);
    }
    stream->wake.notify_all();
    return 0;
}

// streamType is logged, but every type plays the same clip.
int FakeIotBackend::openRealTime(const char *id, int streamType)
{
    log("ims_iot_sdk_openRealTime", {text(id), streamType});
    return openStream(text(id), Live);
}

int FakeIotBackend::closeRealTime(int handle)
{
    log("ims_iot_sdk_closeRealTime", {handle});
    return closeStream(handle, Live);
}

// The times are logged and do not select pictures: a replay starts at the first picture of the
// clip.
int FakeIotBackend::openReplay(const char *id, int start, int end, int param4, int param5)
{
    log("ims_iot_sdk_openReplay", {text(id), start, end, param4, param5});
    return openStream(text(id), Replay);
}

int FakeIotBackend::closeReplay(int handle)
{
    log("ims_iot_sdk_closeReplay", {handle});
    return closeStream(handle, Replay);
}

int FakeIotBackend::iFrameOnly(int handle, bool on)
{
    log("ims_iot_sdk_IFrameOnly", {handle, on});
    return control(handle, [on](Stream &s) { s.iFrameOnly = on; });
}

int FakeIotBackend::pause(int handle, bool pause)
{
    log("ims_iot_sdk_Pause", {handle, pause});
    return control(handle, [pause](Stream &s) { s.paused = pause; });
}

int FakeIotBackend::seek(int handle, int offsetMs)
{
    log("ims_iot_sdk_seek", {handle, offsetMs});
    // At 40 ms per picture, 1000 ms leads to index 25. The upper limit lies one past the last
    // picture, which ends a replay and sends a live stream back to the start.
    const int index = std::clamp(offsetMs / m_frameMs, 0, int(m_clip.size()));
    return control(handle, [index](Stream &s) { s.index = index; });
}

int FakeIotBackend::setSpeed(int handle, int speed)
{
    log("ims_iot_sdk_setSpeed", {handle, speed});
    return control(handle, [speed](Stream &s) { s.speed = speed; });
}

// A delay of 0 delivers on the caller's thread before the SDK call returns, a positive one goes
// through the event thread, and a negative one sends no event.
void FakeIotBackend::talkEvent(int handle, int eventType, int delayMs)
{
    if (delayMs == 0)
        deliverEvent(handle, eventType, "");
    else if (delayMs > 0)
        sendEvent(handle, eventType, QByteArray(), delayMs);
}

int FakeIotBackend::openIntercom(const char *id)
{
    log("ims_iot_sdk_openIntercom", {text(id)});
    const int handle = openStream(text(id), Talk);
    int delayMs = 0;
    {
        // Copied out so that the event goes out unlocked; a handler that answers event 3 with
        // setTalkFormat needs m_mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        delayMs = m_event3DelayMs;
    }
    // With a delay of 0 the handler sees the handle before the caller of this method does.
    if (handle != 0)
        talkEvent(handle, 3, delayMs);
    return handle;
}

int FakeIotBackend::setTalkFormat(int handle, int format, int bitsPerSample, int sampleRate, int channels)
{
    log("ims_iot_sdk_SetTalkFormat", {handle, format, bitsPerSample, sampleRate, channels});
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_streams.find(handle);
        // An unknown handle or one of another kind gets -1 and no event.
        if (it == m_streams.end() || it->second->kind != Talk)
            return -1;
        delayMs = m_event7DelayMs;
    }
    // The format values are logged and not checked, so each accepted call leads to event 7.
    talkEvent(handle, 7, delayMs);
    return 0;
}

int FakeIotBackend::sendTalkData(int handle, const char *data, int length, int timeSec)
{
    log("ims_iot_sdk_sendTalkData", {handle, length, timeSec});
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_streams.find(handle);
    // The result is the number of bytes taken, so 0 stands for a refusal and not for success.
    if (it == m_streams.end() || it->second->kind != Talk || !data || length <= 0)
        return 0;
    m_talkData[handle].append(data, length);
    return length;
}

// The audio stays after closeIntercom, which removes the stream but not its data. A handle that
// never sent any gives an empty array.
QByteArray FakeIotBackend::talkData(int handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_talkData.find(handle);
    return it == m_talkData.end() ? QByteArray() : it->second;
}

int FakeIotBackend::closeIntercom(int handle)
{
    log("ims_iot_sdk_closeIntercom", {handle});
    return closeStream(handle, Talk);
}
