/*
 * Maps a QLocale to a 16-bit language identifier by scanning a fixed table of language and country
 * pairs. A row matching both wins; failing that, the language's AnyCountry row is used, and a
 * language without rows gives the neutral identifier 0. The system's own locale goes through the
 * same lookup. Nothing here is cached or changed at run time, so a later call sees the locale as
 * it is then.
 */
#include "SystemLanguage.h"

namespace orvex {

namespace {

// One row of the lookup table. The low ten bits of langId are the primary language and the bits
// above them the sub-language: 0x0C07 is sub-language 3 (3 << 10 = 0x0C00) of primary language
// 0x07, German as used in Austria. Rows of one language normally share the low bits, but the
// lookup compares only language and country and never takes langId apart.
struct LangEntry {
    QLocale::Language language;
    QLocale::Country country; // AnyCountry: the language's default identifier
    quint16 langId;
};

// Country-specific identifiers first; the AnyCountry row of a language is its fallback.
const LangEntry kLangIds[] = {
    {QLocale::Arabic, QLocale::AnyCountry, 0x0401},
    {QLocale::Bulgarian, QLocale::AnyCountry, 0x0402},
    {QLocale::Catalan, QLocale::AnyCountry, 0x0403},
    {QLocale::Chinese, QLocale::China, 0x0804},
    {QLocale::Chinese, QLocale::Taiwan, 0x0404},
    {QLocale::Chinese, QLocale::HongKong, 0x0C04},
    {QLocale::Chinese, QLocale::Singapore, 0x1004},
    {QLocale::Chinese, QLocale::Macau, 0x1404},
    {QLocale::Chinese, QLocale::AnyCountry, 0x0804},
    {QLocale::Czech, QLocale::AnyCountry, 0x0405},
    {QLocale::Danish, QLocale::AnyCountry, 0x0406},
    {QLocale::German, QLocale::Switzerland, 0x0807},
    {QLocale::German, QLocale::Austria, 0x0C07},
    {QLocale::German, QLocale::Luxembourg, 0x1007},
    {QLocale::German, QLocale::Liechtenstein, 0x1407},
    {QLocale::German, QLocale::AnyCountry, 0x0407},
    {QLocale::Greek, QLocale::AnyCountry, 0x0408},
    {QLocale::English, QLocale::UnitedKingdom, 0x0809},
    {QLocale::English, QLocale::Australia, 0x0C09},
    {QLocale::English, QLocale::Canada, 0x1009},
    {QLocale::English, QLocale::NewZealand, 0x1409},
    {QLocale::English, QLocale::Ireland, 0x1809},
    {QLocale::English, QLocale::SouthAfrica, 0x1C09},
    {QLocale::English, QLocale::India, 0x4009},
    {QLocale::English, QLocale::Singapore, 0x4809},
    {QLocale::English, QLocale::AnyCountry, 0x0409},
    {QLocale::Spanish, QLocale::Mexico, 0x080A},
    {QLocale::Spanish, QLocale::Guatemala, 0x100A},
    {QLocale::Spanish, QLocale::CostaRica, 0x140A},
    {QLocale::Spanish, QLocale::Panama, 0x180A},
    {QLocale::Spanish, QLocale::DominicanRepublic, 0x1C0A},
    {QLocale::Spanish, QLocale::Venezuela, 0x200A},
    {QLocale::Spanish, QLocale::Colombia, 0x240A},
    {QLocale::Spanish, QLocale::Peru, 0x280A},
    {QLocale::Spanish, QLocale::Argentina, 0x2C0A},
    {QLocale::Spanish, QLocale::Ecuador, 0x300A},
    {QLocale::Spanish, QLocale::Chile, 0x340A},
    {QLocale::Spanish, QLocale::Uruguay, 0x380A},
    {QLocale::Spanish, QLocale::Paraguay, 0x3C0A},
    {QLocale::Spanish, QLocale::Bolivia, 0x400A},
    {QLocale::Spanish, QLocale::ElSalvador, 0x440A},
    {QLocale::Spanish, QLocale::Honduras, 0x480A},
    {QLocale::Spanish, QLocale::Nicaragua, 0x4C0A},
    {QLocale::Spanish, QLocale::PuertoRico, 0x500A},
    {QLocale::Spanish, QLocale::UnitedStates, 0x540A},
    {QLocale::Spanish, QLocale::AnyCountry, 0x0C0A},
    {QLocale::Finnish, QLocale::AnyCountry, 0x040B},
    {QLocale::French, QLocale::Belgium, 0x080C},
    {QLocale::French, QLocale::Canada, 0x0C0C},
    {QLocale::French, QLocale::Switzerland, 0x100C},
    {QLocale::French, QLocale::Luxembourg, 0x140C},
    {QLocale::French, QLocale::Monaco, 0x180C},
    {QLocale::French, QLocale::AnyCountry, 0x040C},
    {QLocale::Hebrew, QLocale::AnyCountry, 0x040D},
    {QLocale::Hungarian, QLocale::AnyCountry, 0x040E},
    {QLocale::Icelandic, QLocale::AnyCountry, 0x040F},
    {QLocale::Italian, QLocale::Switzerland, 0x0810},
    {QLocale::Italian, QLocale::AnyCountry, 0x0410},
    {QLocale::Japanese, QLocale::AnyCountry, 0x0411},
    {QLocale::Korean, QLocale::AnyCountry, 0x0412},
    {QLocale::Dutch, QLocale::Belgium, 0x0813},
    {QLocale::Dutch, QLocale::AnyCountry, 0x0413},
    {QLocale::NorwegianBokmal, QLocale::AnyCountry, 0x0414},
    {QLocale::NorwegianNynorsk, QLocale::AnyCountry, 0x0814},
    {QLocale::Polish, QLocale::AnyCountry, 0x0415},
    {QLocale::Portuguese, QLocale::Portugal, 0x0816},
    {QLocale::Portuguese, QLocale::AnyCountry, 0x0416},
    {QLocale::Romanian, QLocale::AnyCountry, 0x0418},
    {QLocale::Russian, QLocale::AnyCountry, 0x0419},
    {QLocale::Croatian, QLocale::AnyCountry, 0x041A},
    {QLocale::Slovak, QLocale::AnyCountry, 0x041B},
    {QLocale::Albanian, QLocale::AnyCountry, 0x041C},
    {QLocale::Swedish, QLocale::Finland, 0x081D},
    {QLocale::Swedish, QLocale::AnyCountry, 0x041D},
    {QLocale::Thai, QLocale::AnyCountry, 0x041E},
    {QLocale::Turkish, QLocale::AnyCountry, 0x041F},
    {QLocale::Urdu, QLocale::AnyCountry, 0x0420},
    {QLocale::Indonesian, QLocale::AnyCountry, 0x0421},
    {QLocale::Ukrainian, QLocale::AnyCountry, 0x0422},
    {QLocale::Belarusian, QLocale::AnyCountry, 0x0423},
    {QLocale::Slovenian, QLocale::AnyCountry, 0x0424},
    {QLocale::Estonian, QLocale::AnyCountry, 0x0425},
    {QLocale::Latvian, QLocale::AnyCountry, 0x0426},
    {QLocale::Lithuanian, QLocale::AnyCountry, 0x0427},
    {QLocale::Persian, QLocale::AnyCountry, 0x0429},
    {QLocale::Vietnamese, QLocale::AnyCountry, 0x042A},
    {QLocale::Hindi, QLocale::AnyCountry, 0x0439},
    {QLocale::Malay, QLocale::AnyCountry, 0x043E},
};

// Given for the C locale; the same value as the AnyCountry row of English.
constexpr quint16 kEnglishUs = 0x0409;
// Returned for a language the table does not list. Every listed language has an AnyCountry row, so
// a listed language never ends here.
constexpr quint16 kNeutral = 0x0000;

} // namespace

// German in Austria meets its own row and gives 0x0C07. German in Germany has no row of its own,
// so the scan runs to the end and returns the 0x0407 remembered from the AnyCountry row.
// Portuguese outside Portugal gives 0x0416 in the same way.
quint16 langIdForLocale(const QLocale &locale)
{
    const QLocale::Language language = locale.language();
    // The C locale names no real language and has no row, so without this it would come out as
    // neutral.
    if (language == QLocale::C)
        return kEnglishUs;

    // A copy, because the Chinese case below may replace it before the scan. With Taiwan put in,
    // the scan gives 0x0404; left at AnyCountry it would match the general Chinese row and give
    // 0x0804, the same as for China.
    QLocale::Country country = locale.country();
    // Traditional Chinese without a country is the Taiwan variant.
    if (language == QLocale::Chinese && country == QLocale::AnyCountry
        && locale.script() == QLocale::TraditionalChineseScript)
        country = QLocale::Taiwan;

    // Stays neutral until the scan passes the language's AnyCountry row.
    quint16 fallback = kNeutral;
    for (const LangEntry &e : kLangIds) {
        if (e.language != language)
            continue;
        // An exact match ends the scan at once. A locale whose country is AnyCountry matches the
        // AnyCountry row here too.
        if (e.country == country)
            return e.langId;
        // Only remembered, not returned, so a country row placed after the AnyCountry row would
        // still be found. A second AnyCountry row for the same language would replace the first.
        if (e.country == QLocale::AnyCountry)
            fallback = e.langId;
    }
    return fallback;
}

quint16 systemLanguageId()
{
    return langIdForLocale(QLocale::system());
}

} // namespace orvex
