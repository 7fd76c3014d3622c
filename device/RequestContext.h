#pragma once

#include <QString>

// Connection data of one JSON POST to a device. The caller fills it; the POST
// refreshes the three echo tokens from the reply headers of a successful exchange.
struct RequestContext
{
    QString ip;       // dotted IPv4 text
    QString port;     // HTTP port as decimal text
    QString userName; // empty: no authentication
    QString password;
    QString sHash;    // echoed in the "S-HASH" request header
    QString cHash;    // echoed in the "C-HASH" request header
    QString xHash;    // echoed in the "X-HASH" request header
};
