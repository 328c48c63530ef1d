/*
 * Turns references such as "&amp;" or "&#65;" into UTF-8 text. resolve_reference strips the
 * delimiters, entity_code_point reads the number or looks the name up, and code_point_text encodes
 * the result and interns it, so the returned range needs no owner. Names are found by binary
 * search in an index that is built together with the table on first use. After that both are only
 * read.
 */
#include "wirrow/xml/Entities.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/Utf8.h"

namespace talvo {
namespace {

// HTML 4.01 Latin-1 entities: U+00A0 to U+00FF in order.
const char* const kLatin1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// HTML 4.01 symbol and special entities, then the four additions.
const entity_t kOthers[] = {
    // symbols
    {"fnof", 402},
    {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917}, {"Zeta", 918},
    {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924}, {"Nu", 925},
    {"Xi", 926}, {"Omicron", 927}, {"Pi", 928}, {"Rho", 929}, {"Sigma", 931}, {"Tau", 932}, {"Upsilon", 933},
    {"Phi", 934}, {"Chi", 935}, {"Psi", 936}, {"Omega", 937},
    {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948}, {"epsilon", 949}, {"zeta", 950},
    {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954}, {"lambda", 955}, {"mu", 956}, {"nu", 957},
    {"xi", 958}, {"omicron", 959}, {"pi", 960}, {"rho", 961}, {"sigmaf", 962}, {"sigma", 963}, {"tau", 964},
    {"upsilon", 965}, {"phi", 966}, {"chi", 967}, {"psi", 968}, {"omega", 969},
    {"thetasym", 977}, {"upsih", 978}, {"piv", 982},
    {"bull", 8226}, {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243}, {"oline", 8254}, {"frasl", 8260},
    {"weierp", 8472}, {"image", 8465}, {"real", 8476}, {"trade", 8482}, {"alefsym", 8501},
    {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595}, {"harr", 8596}, {"crarr", 8629},
    {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660},
    {"forall", 8704}, {"part", 8706}, {"exist", 8707}, {"empty", 8709}, {"nabla", 8711}, {"isin", 8712},
    {"notin", 8713}, {"ni", 8715}, {"prod", 8719}, {"sum", 8721}, {"minus", 8722}, {"lowast", 8727},
    {"radic", 8730}, {"prop", 8733}, {"infin", 8734}, {"ang", 8736}, {"and", 8743}, {"or", 8744},
    {"cap", 8745}, {"cup", 8746}, {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773},
    {"asymp", 8776}, {"ne", 8800}, {"equiv", 8801}, {"le", 8804}, {"ge", 8805}, {"sub", 8834},
    {"sup", 8835}, {"nsub", 8836}, {"sube", 8838}, {"supe", 8839}, {"oplus", 8853}, {"otimes", 8855},
    {"perp", 8869}, {"sdot", 8901},
    {"lceil", 8968}, {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001}, {"rang", 9002},
    {"loz", 9674},
    {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830},
    // special
    {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62}, {"OElig", 338}, {"oelig", 339}, {"Scaron", 352},
    {"scaron", 353}, {"Yuml", 376}, {"circ", 710}, {"tilde", 732}, {"ensp", 8194}, {"emsp", 8195},
    {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206}, {"rlm", 8207}, {"ndash", 8211},
    {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218}, {"ldquo", 8220}, {"rdquo", 8221},
    {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225}, {"permil", 8240}, {"lsaquo", 8249},
    {"rsaquo", 8250}, {"euro", 8364},
    // additions of this reader
    {"apos", 39}, {"cr", 13}, {"lf", 10}, {"tab", 9},
};
// With 96 Latin-1 names, kOthers must have exactly 160 entries for the total of 256.
static_assert(std::size(kLatin1) + std::size(kOthers) == entity_count);

// The index points into the table's storage, so the table must not grow once the index is filled,
// and a copied Tables would have an index into the original.
struct Tables {
    std::vector<entity_t> table;
    std::vector<const entity_t*> index;  // ordered by name bytes

    Tables() {
        table.reserve(entity_count);
        // The position gives the code point: "nbsp" at 0 is 160 and "yuml" at 95 is 255, so an
        // entry out of place would shift those after it.
        for (uint32_t i = 0; i < std::size(kLatin1); ++i) table.push_back({kLatin1[i], 160 + i});
        table.insert(table.end(), std::begin(kOthers), std::end(kOthers));
        for (const auto& e : table) index.push_back(&e);
        // strcmp orders bytes as unsigned values, just as the string_view comparison in
        // find_entity does; the binary search depends on the two agreeing. Upper case sorts first,
        // so "Alpha" and "alpha" are separate entries.
        std::sort(index.begin(), index.end(),
                  [](const entity_t* a, const entity_t* b) { return std::strcmp(a->name, b->name) < 0; });
    }
};

// Built once, thread-safely (static initialisation), and kept until the process ends.
const Tables& tables() {
    static const Tables* t = new Tables;
    return *t;
}

// Gives -1 for a character that isn't a digit in this base; "c" is 12 in base 16 and -1 in base
// 10.
int digitValue(unsigned char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v;
}

}  // namespace

// Definition order, not the sorted order of the index: the first entry is "nbsp".
const entity_t* entity_table() { return tables().table.data(); }

const entity_t* find_entity(std::string_view name) {
    const auto& index = tables().index;
    auto it = std::lower_bound(index.begin(), index.end(), name,
                               [](const entity_t* e, std::string_view n) { return std::string_view(e->name) < n; });
    // lower_bound gives the first name not less than the one sought, which may be a different name
    // or the end, so equality has to be checked.
    if (it != index.end() && std::string_view((*it)->name) == name) return *it;
    return nullptr;
}

uint32_t entity_code_point(std::string_view name) {
    // A lone "#" is too short to be a number, falls through to the name lookup and throws there.
    if (name.size() >= 2 && name[0] == '#') {
        // "#x41" starts at index 2 and gives 4 * 16 + 1 = 65; "#65" starts at index 1 and gives 6
        // * 10 + 5 = 65.
        const unsigned base = name[1] == 'x' ? 16 : 10;
        uint32_t value = 0;
        for (size_t i = base == 16 ? 2 : 1; i < name.size(); ++i) {
            const int d = digitValue(static_cast<unsigned char>(name[i]), base);
            // The digits before the stop still count, so "#6z5" gives 6, and "#x" with no digits
            // gives 0.
            if (d < 0) break;
            value = value * base + static_cast<uint32_t>(d);
        }
        return value;
    }
    if (const entity_t* e = find_entity(name)) return e->code_point;
    throw std::range_error("entity name not found");
}

byte_range_t code_point_text(uint32_t code_point) {
    // A zero byte would end the C string below at once, so code point 0 has no interned form.
    if (code_point == 0) return {};
    std::string text;
    talvo::append_utf8_code_point(code_point, text);
    // `text` dies with this call, but the pooled copy lasts until the process ends, which lets the
    // range be returned. The pool keeps it NUL-terminated, so strlen finds its end.
    const char* pooled = intern_name(text.c_str());
    const auto* p = reinterpret_cast<const unsigned char*>(pooled);
    return {p, p + std::strlen(pooled)};
}

byte_range_t resolve_reference(const byte_range_t& token) noexcept {
    try {
        if (token.empty() || token.begin == nullptr || token.begin[0] != '&') return {};
        // The name lies between "&" and the token's last byte (";" or the last input byte).
        if (token.size() < 2) return {};
        // For "&amp;", 5 bytes, the name starts at byte 1 and has 5 - 2 = 3 bytes: "amp". "&;"
        // leaves an empty name, which matches no entry.
        std::string_view name(reinterpret_cast<const char*>(token.begin + 1), token.size() - 2);
        return code_point_text(entity_code_point(name));
    } catch (...) {
        // Takes in the range_error for an unknown name as well as a failed allocation, either of
        // which would end the process if it left a noexcept function. The caller sees the same
        // default range as for "&#0;".
        return {};
    }
}

}  // namespace talvo
