// Fuzz target: any byte string as a datagram that reached the LAN search's ports, through
// the unframing and the message reader, as sent from this computer and from the LAN. A
// listed answer must carry only what the search lets through to the pages and the
// registry.
#include "LanMessage.h"
#include "PeerText.h"

#include <QHostAddress>
#include <QtGlobal>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The reader writes every parse error to the debug stream; at this rate that is noise.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

bool shownOrEmpty(const QString &text)
{
    return text.isEmpty() || PeerText::isShownName(text);
}

void check(const LanMessage::Parsed &parsed, bool fromLoopback)
{
    const OrvexClient_SearchDeviceInfo &d = parsed.device;
    if (!PeerText::isHostAddressOrEmpty(d.ip, fromLoopback))
        std::abort();
    if (parsed.kind != LanMessage::Parsed::SearchAnswer)
        return;
    if (!PeerText::isPlainToken(d.serialNo) || !shownOrEmpty(d.deviceName) || !shownOrEmpty(d.deviceType)
        || !shownOrEmpty(d.version) || !PeerText::isMacOrEmpty(d.macAddress))
        std::abort();
    for (int port : {d.httpPort, d.rtspPort, d.privatePort}) {
        if (port < 0 || port > PeerText::kMaxPort)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > std::size_t(INT_MAX))
        return 0;
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QByteArray xml;
    if (!LanMessage::unframe(datagram, &xml))
        return 0;
    check(LanMessage::parse(xml), true);
    check(LanMessage::parse(xml, QHostAddress(QStringLiteral("192.168.1.64"))), false);
    return 0;
}
