#pragma once

#include "SearchDeviceInfo.h"

// Hands one device found by the LAN search to whoever started the search. Called on the
// search worker's thread with the worker's mutex held: the receiver passes the record on
// to its own thread and must not start or stop a search from inside.
using SearchResultCallback = void (*)(OrvexClient_SearchDeviceInfo info, void *user);
