#pragma once

#include "FormStore.h"

#include <QJsonObject>
#include <QString>

// What a form accepts. A device checks every command envelope {"Type","Dev","Ch","Data"}
// before it acts on it, and answers a request outside the form's declaration with its
// error answer, changing nothing. The declaration is the form's "accepts" in the profile:
//
//   "accepts": {
//     "dev":   true (must be 1) | false (must be absent) | "optional" (absent or 1),
//     "ch":    "channel" (1 to the channel count) | "any" (-1 to the channel count)
//              | n (exactly n) | [min, max],
//     "types": {"<Type>": <rule>, ...}        ("*": any other Type)
//   }
//
// A rule is a Data shape, or {"data": shape, "dev": ..., "ch": ...} to override the
// form's "dev" and "ch" for that Type. Shapes:
//   "query"     {} or the string "{}" (a plain read)
//   "any"       any object, or the string "{}"
//   "object"    any object
//   "settings"  a non-empty object naming only settings the form has, each with the JSON
//               type it has there (objects checked the same way, key by key)
//   {"Key": type, "Opt?": type, ...}
//               an object with exactly these keys ("?" marks one that may be left out);
//               types "int", "number", "string", "bool", "object", "array", "int[]",
//               or a nested {...} of the same kind
// Whatever a form leaves out comes from the defaults of its kind (defaultTypes): "dev"
// "optional", "ch" "channel" for per-channel forms and "any" for the others.
class FormRules
{
public:
    enum class Verdict { Accepted, BadRequest, UnknownType, BadChannel };

    struct Check
    {
        Verdict verdict = Verdict::BadRequest;
        QString reason;          // why a request was refused, for the request log
        int type = -1;
        int ch = 0;
        QJsonObject data;        // "Data" as an object ("{}" read as {})
    };

    // Checks a form definition's declaration when the profile is loaded, so a typing
    // error in a profile fails at start rather than refusing requests far from the cause.
    static bool validate(const QString &form, const QJsonObject &def, QString *error);

    // Checks one request to a form. The channel count bounds "Ch"; the store gives the
    // current settings that the "settings" shape compares against.
    static Check check(const FormStore &store, const QString &form, const QJsonObject &request, int channelCount);

    // The Types a kind accepts when its form declares none, as a "types" object.
    static QJsonObject defaultTypes(const QString &kind, bool readOnly);
};
