#pragma once

#include <QString>

// What a device on the LAN says about itself (a search answer, a login or information
// answer) goes to the device tree, the pages, the database and file names. These are
// the texts taken from it; whatever fails them is no answer a real device gives.
namespace PeerText {

// The highest port number; a device that names a port names one from 1 to this.
constexpr int kMaxPort = 65535;

// The longest name, type or version text taken from a device: far above what a device
// names itself, far below what would hold up a table or a tree that shows it.
constexpr int kMaxNameLength = 128;

// A serial number names the device everywhere (database, folders, the registry), so
// only a plain token is taken: 1 to 64 letters, digits, '-' and '_'.
bool isPlainToken(const QString &text);

// No control characters, no line breaks.
bool hasNoControls(const QString &text);

// A name or version a device gives for a page, the tree and the database, never for a
// path: 1 to kMaxNameLength characters of which at least one shows, no control or
// direction characters, no invisible format characters (zero-width spaces, byte-order
// marks, tags; the joiners that scripts and emoji need excepted) and no half of a
// surrogate pair. '/' and '\\' are plain characters here ("In/Out", "V1.2/B3").
bool isShownName(const QString &text);

// Four decimal numbers 0-255 with dots between them and nothing else; empty passes
// (an element left out is no address and no fault). *value gets the address packed
// into 32 bits.
bool isDottedQuadOrEmpty(const QString &text, quint32 *value = nullptr);

// A dotted address a host can have, or empty: not "this network" (0/8), not multicast
// or reserved (224/3 up to broadcast); loopback only when fromLoopback.
bool isHostAddressOrEmpty(const QString &text, bool fromLoopback);

// A MAC address as six hexadecimal pairs with ':' or '-' between them, or empty.
bool isMacOrEmpty(const QString &text);

} // namespace PeerText
