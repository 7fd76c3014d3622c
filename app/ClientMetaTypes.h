#pragma once

// Registers, under their own names, the records that travel through queued signals
// between the client's threads.
void registerClientMetaTypes();
