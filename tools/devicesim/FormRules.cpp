/*
 * Decides whether a request envelope fits what its form's definition declares, and checks those
 * declarations themselves. Both paths get their Type table from typesOf, which takes the declared
 * "types", a template's answers or the defaults of the kind, so validate sees the same rules that
 * check later applies. check walks the envelope from the outside in: field names, Type, Dev, Ch
 * and last Data, stopping at the first refusal. The shape matchers recurse through nested objects
 * and carry a dotted path, so a refusal names the exact member. The rule matching reads rules
 * without reporting bad ones, so definitions should go through validate first.
 */
#include "FormRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace {

const QString kType = QStringLiteral("Type");
const QString kDev = QStringLiteral("Dev");
const QString kCh = QStringLiteral("Ch");
const QString kData = QStringLiteral("Data");
// Stands for every Type without an entry of its own. check looks for the exact number first and
// falls back to this key.
const QString kAnyType = QStringLiteral("*");

// The Types a kind takes when its form declares none: what the devices' own logic reads.
const char kKindDefaults[] = R"({
  "store":       {"0": "query", "1": "settings"},
  "exchange":    {"0": "settings"},
  "action":      {"0": "object", "1": "object"},
  "clock":       {"0": "query", "1": {"data": {"Time": "int[]"}}},
  "cruise":      {"0": {"data": {"CruisePath": "int"}},
                  "1": {"data": {"CruisePath": "int", "PresetNo": "int", "Dwell": "int", "Speed": "int"}},
                  "3": {"data": {"CruisePath": "int", "CruiseItemNo": "int"}},
                  "4": {"data": {"CruisePath": "int"}},
                  "5": {"data": {"CruisePath": "int"}}},
  "records":     {"0": {"data": {"Channels": "int[]", "QueryType": "int", "BeginDateTime": "int",
                                 "EndDateTime": "int", "QueryCondition": "int"}}},
  "monthQuery":  {"0": {"data": {"StartYear": "int", "StartMonth": "int"}}},
  "previewInfo": {"0": "query"},
  "progress":    {"0": "query"},
  "export":      {"0": "query"},
  "smartSwitches": {"0": "query", "1": "settings",
                  "2": {"data": {"LostAlarmNum": "int", "LostAlarmList": "int[]"}}},
  "diskGroups":  {"0": "query", "1": "object", "3": "query", "4": "object"},
  "recorderUsers": {"0": "query", "1": "object", "2": {"data": {"UserName": "string"}}},
  "network":     {"0": "query", "1": "settings"},
  "users":       {"0": "query", "1": "object", "2": {"data": {"UserName": "string"}}},
  "userRights":  {"0": {"data": {"UserName": "string"}}, "1": "object"},
  "httpPort":    {"0": "query", "1": "settings"},
  "qrPicture":   {"0": {"data": {"QrCodeList": "array"}}}
})";

// Shape names that may stand for the whole of Data. They are kept apart from the member types
// below: "query" means nothing for a single key, and "int" is refused as a whole Data shape.
// "object" is in both lists.
const QStringList kTopShapes = {QStringLiteral("query"), QStringLiteral("any"), QStringLiteral("object"),
                                QStringLiteral("settings")};
const QStringList kValueTypes = {QStringLiteral("int"),  QStringLiteral("number"), QStringLiteral("string"),
                                 QStringLiteral("bool"), QStringLiteral("object"), QStringLiteral("array"),
                                 QStringLiteral("int[]")};

// Parsed once, on the first call, and kept for the life of the process. Because the result is
// returned by reference, callers take a copy before they change anything, as defaultTypes does.
const QJsonObject &kindDefaults()
{
    static const QJsonObject defaults = QJsonDocument::fromJson(kKindDefaults).object();
    return defaults;
}

// JSON has a single number type, so an integer is recognised by value: 3.0 passes and 3.5 does
// not. The bound is 2 to the power 53, beyond which a double can no longer hold each whole number
// exactly.
bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0;
}

// Guards the places that go on to call toInt(), which returns its default of 0 for a number that
// does not fit an int. Without this check a Ch of 3000000000 would be read as 0 instead of being
// refused.
bool isInt32(const QJsonValue &v)
{
    return isInteger(v) && v.toDouble() >= -2147483648.0 && v.toDouble() <= 2147483647.0;
}

// Names a value in the same words the shapes use, for the refusal texts. Numbers are split into
// "int" and "number", so a refused 2.5 reads "must be int, not number". A member that is absent
// comes out as "nothing".
QString typeOf(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return isInteger(v) ? QStringLiteral("int") : QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// Builds the dotted path shown in refusals: "Data" and "Time" give "Data.Time". An empty path adds
// no leading dot.
QString join(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + QLatin1Char('.') + key;
}

// Declared ahead because matchesType and matchesObjectShape call each other for nested shapes.
bool matchesObjectShape(const QJsonObject &shape, const QJsonValue &value, const QString &path, QString *reason);

// One value against a type name or a nested shape.
bool matchesType(const QJsonValue &type, const QJsonValue &value, const QString &path, QString *reason)
{
    if (type.isObject())
        return matchesObjectShape(type.toObject(), value, path, reason);
    // A type that is not a string gives an empty name here, which matches no branch and so refuses
    // the value. validValueType reports such a type when the definition is validated.
    const QString name = type.toString();
    bool ok = false;
    if (name == QLatin1String("int"))
        ok = isInteger(value);
    else if (name == QLatin1String("number"))
        ok = value.isDouble();
    else if (name == QLatin1String("string"))
        ok = value.isString();
    else if (name == QLatin1String("bool"))
        ok = value.isBool();
    else if (name == QLatin1String("object"))
        ok = value.isObject();
    else if (name == QLatin1String("array"))
        ok = value.isArray();
    else if (name == QLatin1String("int[]")) {
        // A value that is not an array turns into an empty one on the next line, so ok has to be
        // settled first. An empty array passes, since it has no element that could fail.
        ok = value.isArray();
        const QJsonArray a = value.toArray();
        for (int i = 0; ok && i < a.size(); ++i)
            ok = isInteger(a.at(i));
    }
    // reason is written on failure only, so a caller's earlier text survives a match.
    if (!ok)
        *reason = QStringLiteral("%1 must be %2, not %3").arg(path, name, typeOf(value));
    return ok;
}

// An object with exactly the shape's keys; a key ending in "?" may be left out.
bool matchesObjectShape(const QJsonObject &shape, const QJsonValue &value, const QString &path, QString *reason)
{
    if (!value.isObject()) {
        *reason = QStringLiteral("%1 must be an object, not %2").arg(path, typeOf(value));
        return false;
    }
    const QJsonObject object = value.toObject();
    // Counts the shape's keys found in the object, so that extra members show up as a plain
    // difference in size. With the shape {"CruisePath": "int"} and the value {"CruisePath": 1,
    // "X": 2}, named ends at 1 while the size is 2, and the loop at the end then looks for X to
    // name it.
    int named = 0;
    for (auto it = shape.begin(); it != shape.end(); ++it) {
        QString key = it.key();
        // The mark belongs to the shape and not to the request: "Opt?" is looked up as "Opt". If
        // an optional key is present, its value must still match the type.
        const bool optional = key.endsWith(QLatin1Char('?'));
        if (optional)
            key.chop(1);
        const auto found = object.constFind(key);
        if (found == object.constEnd()) {
            if (optional)
                continue;
            *reason = QStringLiteral("%1 is missing").arg(join(path, key));
            return false;
        }
        ++named;
        if (!matchesType(it.value(), found.value(), join(path, key), reason))
            return false;
    }
    // Runs through the members a second time only when the counts differ. Both spellings are
    // tried, because an optional key is stored in the shape with its "?".
    if (named != object.size()) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!shape.contains(it.key()) && !shape.contains(it.key() + QLatin1Char('?'))) {
                *reason = QStringLiteral("%1 is not a field of this request").arg(join(path, it.key()));
                return false;
            }
        }
    }
    return true;
}

// A write names only settings the form has, each with the JSON type it has there.
bool matchesSettings(const QJsonObject &settings, const QJsonObject &data, const QString &path, QString *reason)
{
    // Walks the written data and not the form, so a partial write is accepted and settings left
    // out are not reported. A nested object may be partial or empty in the same way.
    for (auto it = data.begin(); it != data.end(); ++it) {
        const QString where = join(path, it.key());
        const auto found = settings.constFind(it.key());
        if (found == settings.constEnd()) {
            *reason = QStringLiteral("%1 is not a setting of this form").arg(where);
            return false;
        }
        const QJsonValue have = found.value();
        // Compares JSON types and not values: a setting that holds 5 can be written as 5.5, but
        // not as "5". Arrays need only be arrays, their elements are not compared, and a setting
        // that is null now takes only null.
        const bool sameType = have.isDouble() ? it.value().isDouble() : have.type() == it.value().type();
        if (!sameType) {
            *reason = QStringLiteral("%1 must be %2, not %3").arg(where, typeOf(have), typeOf(it.value()));
            return false;
        }
        if (have.isObject() && !matchesSettings(have.toObject(), it.value().toObject(), where, reason))
            return false;
    }
    return true;
}

// Accepts both an empty object and the two-character string "{}". The string is compared exactly,
// so "{ }" is refused.
bool isEmptyQuery(const QJsonValue &data)
{
    return (data.isObject() && data.toObject().isEmpty()) || (data.isString() && data.toString() == QLatin1String("{}"));
}

// Undefined means the key was left out, which is allowed because "dev" then counts as optional.
// toString() gives an empty string for numbers, arrays and objects, so they fail the last
// comparison.
bool validDev(const QJsonValue &dev)
{
    return dev.isUndefined() || dev.isBool() || dev.toString() == QLatin1String("optional");
}

// Four forms pass: absent, one fixed number, a name, or a pair in ascending order. For example [1,
// 4] and [2, 2] are valid, while [4, 1] and [1] are not.
bool validCh(const QJsonValue &ch)
{
    if (ch.isUndefined() || isInt32(ch))
        return true;
    if (ch.isString())
        return ch.toString() == QLatin1String("channel") || ch.toString() == QLatin1String("any");
    // Anything that is not an array becomes an empty one here and fails the size test, which also
    // keeps the two index reads in range.
    const QJsonArray range = ch.toArray();
    return range.size() == 2 && isInt32(range[0]) && isInt32(range[1]) && range[0].toInt() <= range[1].toInt();
}

// Checks the type names of a shape, following nested shapes down. Each level puts its key in front
// of the error on the way back up, so a bad type under "A" and then "B" reads "A: B: unknown type"
// followed by the type.
bool validValueType(const QJsonValue &type, QString *error)
{
    if (type.isObject()) {
        const QJsonObject shape = type.toObject();
        for (auto it = shape.begin(); it != shape.end(); ++it) {
            if (!validValueType(it.value(), error)) {
                error->prepend(it.key() + QStringLiteral(": "));
                return false;
            }
        }
        return true;
    }
    // The offending type may be any JSON value, and QJsonDocument takes only an array or an object
    // at the top. It is therefore wrapped in an array to be printed.
    if (kValueTypes.contains(type.toString()))
        return true;
    *error = QStringLiteral("unknown type %1").arg(QString::fromUtf8(QJsonDocument(QJsonArray{type}).toJson(QJsonDocument::Compact)));
    return false;
}

// A rule is either a bare shape name or an object with "data" and optional "dev" and "ch". The
// usual slip is to write Data's keys straight into the rule, as in {"CruisePath": "int"}, so the
// messages point to "data".
bool validRule(const QJsonValue &rule, QString *error)
{
    if (rule.isString()) {
        if (kTopShapes.contains(rule.toString()))
            return true;
        *error = QStringLiteral("unknown shape \"%1\"").arg(rule.toString());
        return false;
    }
    const QJsonObject r = rule.toObject();
    if (!rule.isObject() || !r.contains(QStringLiteral("data"))) {
        *error = QStringLiteral("a rule is a shape name or an object with \"data\" (the keys of Data go under \"data\")");
        return false;
    }
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it.key() != QLatin1String("data") && it.key() != QLatin1String("dev") && it.key() != QLatin1String("ch")) {
            *error = QStringLiteral("unknown key \"%1\" in a rule (put Data's keys under \"data\")").arg(it.key());
            return false;
        }
    }
    if (!validDev(r.value(QStringLiteral("dev"))) || !validCh(r.value(QStringLiteral("ch")))) {
        *error = QStringLiteral("bad \"dev\" or \"ch\"");
        return false;
    }
    const QJsonValue data = r.value(QStringLiteral("data"));
    // A named shape inside "data" follows the same list as a bare one. The recursion ends there,
    // because a string rule returns at once.
    if (data.isString())
        return validRule(data, error);
    if (!data.isObject()) {
        *error = QStringLiteral("\"data\" must be a shape name or an object of keys and types");
        return false;
    }
    return validValueType(data, error);
}

// Finds the Type table of a form in a fixed order: its own "types", then a template's answers,
// then the defaults of its kind. Declared types replace the defaults outright and are not merged
// with them, so a form that wants to add one Type has to list the others too. An empty "types"
// object therefore accepts no Type at all.
QJsonObject typesOf(const QJsonObject &def)
{
    const QJsonObject accepts = def.value(QStringLiteral("accepts")).toObject();
    if (accepts.contains(QStringLiteral("types")))
        return accepts.value(QStringLiteral("types")).toObject();
    const QString kind = def.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("template")) {
        // A template answers the Types it has answers for, whatever their Data.
        QJsonObject types;
        const QJsonObject answers = def.value(QStringLiteral("answers")).toObject();
        for (auto it = answers.begin(); it != answers.end(); ++it)
            types.insert(it.key(), QStringLiteral("any"));
        return types;
    }
    // A definition without "kind" counts as a "store", the same fallback that FormStore::kindOf
    // uses.
    return FormRules::defaultTypes(def.value(QStringLiteral("kind")).toString(QStringLiteral("store")),
                                   def.value(QStringLiteral("readOnly")).toBool());
}

} // namespace

// Works on a copy, so removing entries leaves the shared table intact. A read-only "store" keeps
// just {"0": "query"}. A kind without defaults gives an empty object, and check then answers
// UnknownType for each Type.
QJsonObject FormRules::defaultTypes(const QString &kind, bool readOnly)
{
    QJsonObject types = kindDefaults().value(kind).toObject();
    if (readOnly) {
        types.remove(QStringLiteral("1"));
        types.remove(kAnyType);
    }
    return types;
}

// Stops at the first problem and writes it to error with the form's name in front; error is left
// alone on success.
bool FormRules::validate(const QString &form, const QJsonObject &def, QString *error)
{
    auto fail = [&](const QString &why) {
        *error = QStringLiteral("form %1: %2").arg(form, why);
        return false;
    };
    if (def.contains(QStringLiteral("readOnly")) && !def.value(QStringLiteral("readOnly")).isBool())
        return fail(QStringLiteral("\"readOnly\" must be true or false"));
    // Presence and JSON type are tested before toObject(), which would quietly turn a wrong value
    // into an empty object and make a mistyped declaration look like one left out. "types" gets
    // the same test below.
    const QJsonValue acceptsValue = def.value(QStringLiteral("accepts"));
    if (!acceptsValue.isUndefined() && !acceptsValue.isObject())
        return fail(QStringLiteral("\"accepts\" must be an object"));
    const QJsonObject accepts = acceptsValue.toObject();
    for (auto it = accepts.begin(); it != accepts.end(); ++it) {
        if (it.key() != QLatin1String("dev") && it.key() != QLatin1String("ch") && it.key() != QLatin1String("types"))
            return fail(QStringLiteral("unknown key \"%1\" in \"accepts\"").arg(it.key()));
    }
    if (!validDev(accepts.value(QStringLiteral("dev"))))
        return fail(QStringLiteral("\"dev\" must be true, false or \"optional\""));
    if (!validCh(accepts.value(QStringLiteral("ch"))))
        return fail(QStringLiteral("\"ch\" must be \"channel\", \"any\", a number or [min, max]"));
    const QJsonValue typesValue = accepts.value(QStringLiteral("types"));
    if (!typesValue.isUndefined() && !typesValue.isObject())
        return fail(QStringLiteral("\"types\" must be an object"));
    // Covers derived tables as well as declared ones, so a template whose "answers" has a key that
    // is neither a number nor "*" is refused here.
    const QJsonObject types = typesOf(def);
    for (auto it = types.begin(); it != types.end(); ++it) {
        bool isNumber = false;
        it.key().toInt(&isNumber);
        if (!isNumber && it.key() != kAnyType)
            return fail(QStringLiteral("Type \"%1\" is not a number").arg(it.key()));
        QString why;
        if (!validRule(it.value(), &why))
            return fail(QStringLiteral("Type %1: %2").arg(it.key(), why));
    }
    const QString kind = def.value(QStringLiteral("kind")).toString(QStringLiteral("store"));
    // The defaults have already dropped Type 1 for a read-only form, so this catches a declared
    // table that lets it back in, either by number or through "*". Other kinds are not held to it.
    if (def.value(QStringLiteral("readOnly")).toBool() && kind == QLatin1String("store")
        && (types.contains(QStringLiteral("1")) || types.contains(kAnyType)))
        return fail(QStringLiteral("a read-only form takes no writes (Type 1)"));
    return true;
}

FormRules::Check FormRules::check(const FormStore &store, const QString &form, const QJsonObject &request,
                                  int channelCount)
{
    Check c;
    // Returns a copy of c as filled so far, so a refusal carries the Type and Ch that had been
    // read by then. Before that they keep their defaults, -1 and 0.
    auto refuse = [&c](Verdict verdict, const QString &reason) {
        c.verdict = verdict;
        c.reason = reason;
        return c;
    };
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() != kType && it.key() != kDev && it.key() != kCh && it.key() != kData)
            return refuse(Verdict::BadRequest, QStringLiteral("%1 is not a field of the envelope").arg(it.key()));
    }
    // Dev is not in this list because its absence may be correct; that depends on the rule found
    // further down.
    for (const QString &key : {kType, kCh, kData}) {
        if (!request.contains(key))
            return refuse(Verdict::BadRequest, QStringLiteral("%1 is missing").arg(key));
    }
    const QJsonValue type = request.value(kType);
    if (!isInt32(type))
        return refuse(Verdict::BadRequest, QStringLiteral("Type must be an integer, not %1").arg(typeOf(type)));
    c.type = type.toInt();

    const QJsonObject def = store.formDef(form);
    const QJsonObject types = typesOf(def);
    // The exact Type wins over "*". With entries for "0" and "*", Type 0 takes its own rule and
    // Type 7 takes the general one.
    QJsonValue rule = types.value(QString::number(c.type));
    if (rule.isUndefined())
        rule = types.value(kAnyType);
    if (rule.isUndefined())
        return refuse(Verdict::UnknownType, QStringLiteral("Type %1 is not accepted by %2").arg(c.type).arg(form));
    // A bare shape name is rewritten as {"data": name}, so the rest of the method has a single
    // form of rule to deal with.
    const QJsonObject ruleObject = rule.isString() ? QJsonObject{{QStringLiteral("data"), rule}} : rule.toObject();
    const QJsonObject accepts = def.value(QStringLiteral("accepts")).toObject();
    // An override counts by being present in the rule, whatever its value, so "dev": false in a
    // rule beats "dev": true of the form. With neither, the result is undefined and the defaults
    // apply.
    auto acceptRule = [&](const QString &key) {
        return ruleObject.contains(key) ? ruleObject.value(key) : accepts.value(key);
    };

    const QJsonValue devRule = acceptRule(QStringLiteral("dev"));
    const bool hasDev = request.contains(kDev);
    // A Dev that is sent must be 1 whatever the rule says. The two tests below act on a boolean
    // rule only, so "optional" and an undeclared "dev" let the request through with or without it.
    if (hasDev && !(isInteger(request.value(kDev)) && request.value(kDev).toInt() == 1))
        return refuse(Verdict::BadRequest, QStringLiteral("Dev must be 1"));
    if (devRule.isBool() && devRule.toBool() && !hasDev)
        return refuse(Verdict::BadRequest, QStringLiteral("Dev is missing"));
    if (devRule.isBool() && !devRule.toBool() && hasDev)
        return refuse(Verdict::BadRequest, QStringLiteral("Dev is not sent with Type %1 of %2").arg(c.type).arg(form));

    const QJsonValue ch = request.value(kCh);
    if (!isInt32(ch))
        return refuse(Verdict::BadRequest, QStringLiteral("Ch must be an integer, not %1").arg(typeOf(ch)));
    c.ch = ch.toInt();
    QJsonValue chRule = acceptRule(QStringLiteral("ch"));
    if (chRule.isUndefined())
        chRule = store.isPerChannel(form) ? QStringLiteral("channel") : QStringLiteral("any");
    // Turns each form of rule into one inclusive range. With four channels "channel" gives 1 to 4
    // and "any" gives -1 to 4; a fixed 0 gives 0 to 0, and [2, 3] stands as written, without
    // regard to the channel count.
    int low = 0;
    int high = 0;
    if (chRule.isArray()) {
        low = chRule.toArray().at(0).toInt();
        high = chRule.toArray().at(1).toInt();
    } else if (chRule.isDouble()) {
        low = high = chRule.toInt();
    } else {
        low = chRule.toString() == QLatin1String("any") ? -1 : 1;
        high = channelCount;
    }
    if (c.ch < low || c.ch > high)
        return refuse(Verdict::BadChannel, QStringLiteral("Ch %1 is outside %2 to %3").arg(c.ch).arg(low).arg(high));

    const QJsonValue data = request.value(kData);
    const QJsonValue shape = ruleObject.value(QStringLiteral("data"));
    // Empty when the shape is an object of keys and types, which sends it past the named shapes to
    // the last branch.
    const QString shapeName = shape.toString();
    QString reason;
    bool ok = true;
    // In the named branches reason is filled in beforehand and read only if ok is false, so a text
    // left there after a match does no harm.
    if (shapeName == QLatin1String("query")) {
        ok = isEmptyQuery(data);
        reason = QStringLiteral("Data of a query must be {} or \"{}\"");
    } else if (shapeName == QLatin1String("any")) {
        ok = data.isObject() || isEmptyQuery(data);
        reason = QStringLiteral("Data must be an object or \"{}\", not %1").arg(typeOf(data));
    } else if (shapeName == QLatin1String("object")) {
        ok = data.isObject();
        reason = QStringLiteral("Data must be an object, not %1").arg(typeOf(data));
    } else if (shapeName == QLatin1String("settings")) {
        // The members that pick a slot or mark channels to copy to stand beside the settings.
        QJsonObject settings = data.toObject();
        // Reads the live slot, so types are compared with the settings as they stand now,
        // including earlier writes. slotFor ignores Ch for forms that are not per channel.
        QJsonObject current = store.get(form, store.slotFor(form, c.ch));
        const QString selector = def.value(QStringLiteral("selector")).toString();
        const QString copy = def.value(QStringLiteral("copyChannels")).toString();
        ok = data.isObject();
        reason = QStringLiteral("Data must be an object of settings");
        if (ok && !selector.isEmpty()) {
            // take() removes the selector from the local copy, since it is not itself a setting of
            // the chosen slot. The number 2 and the string "2" both pick the member "2" of the
            // form, and the comparison then goes on inside that member. A missing selector leaves
            // key empty and is refused.
            const QJsonValue part = settings.take(selector);
            const QString key = part.isString() ? part.toString()
                                : isInt32(part) ? QString::number(part.toInt())
                                                : QString();
            ok = !key.isEmpty() && current.value(key).isObject();
            reason = QStringLiteral("Data.%1 names no slot of this form").arg(selector);
            current = current.value(key).toObject();
        }
        if (ok && !copy.isEmpty() && settings.contains(copy))
            ok = matchesType(QStringLiteral("int[]"), settings.take(copy), join(kData, copy), &reason);
        // Emptiness is tested after the selector and the copy list have been taken out, so a
        // request holding nothing else is refused. reason has to be set again because the selector
        // step may have replaced it.
        if (ok) {
            ok = !settings.isEmpty();
            reason = QStringLiteral("Data must be an object of settings");
        }
        if (ok)
            ok = matchesSettings(current, settings, kData, &reason);
    } else {
        ok = matchesObjectShape(shape.toObject(), data, kData, &reason);
    }
    if (!ok)
        return refuse(Verdict::BadRequest, reason);
    // The string "{}" becomes an empty object here. For "settings" the selector and the copy list
    // are still in c.data, because they were removed from a copy.
    c.data = data.toObject();
    c.verdict = Verdict::Accepted;
    return c;
}
