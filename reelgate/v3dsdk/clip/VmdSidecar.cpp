#include "reelgate/v3dsdk/clip/VmdSidecar.h"

#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/io/WholeFile.h"

namespace V3DSDK {

namespace {

constexpr char kDoctype[] = "!DOCTYPE VAVEZE";
constexpr char kLookModule[] = "V3DIPS";
constexpr char kHdrModule[] = "vaz.adu.rur";
// A sidecar is a few kilobytes; a file far larger than any look is not read.
constexpr long kMaxSidecarBytes = 16L << 20;
// A sidecar nests elements about eight deep. The XML library parses, prints and frees
// elements recursively, so a file nested thousands deep would exhaust the stack: deeper files
// are refused before it sees them.
constexpr int kMaxElementDepth = 64;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// ---- values ----

enum class Kind { Unsigned, Signed, Float };

const char* TypeName(Kind k) { return k == Kind::Float ? "float" : "int"; }

const char* SkipSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    return p;
}

// The leading number of a text in the classic notation; 0 when it does not start with one.
double LeadingReal(const char* text) {
    const char* p = SkipSpace(text);
    if (*p == '+') ++p;
    double v = 0;
    const char* end = p + std::strlen(p);
    const auto r = std::from_chars(p, end, v, std::chars_format::general);
    return r.ec == std::errc() ? v : 0.0;
}

int64_t LeadingInteger(const char* text) {
    const char* p = SkipSpace(text);
    if (*p == '+') ++p;
    int64_t v = 0;
    const char* end = p + std::strlen(p);
    const auto r = std::from_chars(p, end, v, 10);
    return r.ec == std::errc() ? v : 0;
}

std::string FloatText(float v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 5);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0.00000");
}

template <typename T>
std::string IntegerText(T v) {
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
}

// One value of the look module and where it lives in the settings record.
struct LookValue {
    const char* group;  // null: directly in the module
    const char* key;
    Kind kind;
    size_t offset;
};

#define FIELD(f) offsetof(ImageProcessingSettings, f)
const LookValue kLookValues[] = {
    {nullptr, "iso", Kind::Unsigned, FIELD(iso)},
    {nullptr, "colorspace", Kind::Signed, FIELD(colorspace)},
    {nullptr, "gammaspace", Kind::Signed, FIELD(gammaspace)},
    {nullptr, "sharpness", Kind::Signed, FIELD(sharpness)},
    {nullptr, "denoise", Kind::Signed, FIELD(denoise)},
    {nullptr, "blacklevel", Kind::Unsigned, FIELD(blacklevel)},
    {nullptr, "whitelevel", Kind::Unsigned, FIELD(whitelevel)},
    {nullptr, "drx", Kind::Float, FIELD(drx)},
    {nullptr, "flut", Kind::Float, FIELD(flut)},
    {nullptr, "shadow", Kind::Float, FIELD(shadow)},
    {nullptr, "kelvin", Kind::Float, FIELD(kelvin)},
    {nullptr, "tint", Kind::Float, FIELD(tint)},
    {nullptr, "saturation", Kind::Float, FIELD(saturation)},
    {nullptr, "brightness", Kind::Float, FIELD(brightness)},
    {nullptr, "contrast", Kind::Float, FIELD(contrast)},
    {nullptr, "tonegamma", Kind::Float, FIELD(tonegamma)},
    {nullptr, "exposurecompensation", Kind::Float, FIELD(exposurecompensation)},
};
#undef FIELD

const char* const kChannels[3] = {"red", "green", "blue"};
const char* const kGroups[3] = {"lift", "gamma", "gain"};

float& GroupValue(LiftGammaGain& c, int group) {
    return group == 0 ? c.lift : group == 1 ? c.gamma : c.gain;
}
const char* const kCurveKeys[10] = {"blackx", "blacky", "toex",   "toey",   "midx",
                                    "midy",   "kneex",  "kneey", "whitex", "whitey"};

void ReadValue(const TiXmlElement* e, Kind kind, void* field) {
    if (!e) return;
    const char* text = e->Attribute("value");
    if (!text) return;
    switch (kind) {
    case Kind::Unsigned: {
        const auto v = static_cast<uint32_t>(LeadingInteger(text));
        std::memcpy(field, &v, 4);
        break;
    }
    case Kind::Signed: {
        const auto v = static_cast<int32_t>(LeadingInteger(text));
        std::memcpy(field, &v, 4);
        break;
    }
    case Kind::Float: {
        const auto v = static_cast<float>(LeadingReal(text));
        std::memcpy(field, &v, 4);
        break;
    }
    }
}

std::string ValueText(Kind kind, const void* field) {
    switch (kind) {
    case Kind::Unsigned: {
        uint32_t v;
        std::memcpy(&v, field, 4);
        return IntegerText(v);
    }
    case Kind::Signed: {
        int32_t v;
        std::memcpy(&v, field, 4);
        return IntegerText(v);
    }
    case Kind::Float:
    default: {
        float v;
        std::memcpy(&v, field, 4);
        return FloatText(v);
    }
    }
}

// ---- documents ----

// An upper bound of the element nesting the XML library builds from a text, found without
// building anything. The scan follows the library's reading of the text: comments, CDATA
// sections, declarations and other markup are stepped over as the library steps over them, start
// tags with their attributes are read as it reads them, and an end tag closes one level (the
// library either closes the element it is in there or stops). Wherever that reading is in doubt
// (markup the library would refuse, a byte-order mark between attributes, a multi-byte
// character next to a '<' or a quote, which it may read as one character, a numeric character
// reference, which it reads up to the next ';' whatever lies between, a byte above 0x7F in
// markup it steps over), the scan goes back to where the doubt began and from there counts every
// '<' followed by a name's first character as one level deeper, and nothing as a close. The
// library starts an element only at such a '<', so the bound only grows.
}  // namespace

int SidecarElementDepth(const std::string& t) {
    const size_t n = t.size();
    const auto at = [&](size_t k) { return static_cast<unsigned char>(t[k]); };
    const auto space = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    const auto letter = [](unsigned char c) {
        return c >= 127 || ((c | 32) >= 'a' && (c | 32) <= 'z') || c == '_';
    };
    const auto nameChar = [&](unsigned char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    };
    // Without regard to case folds only the letters A to Z, as the library does ("<\x1fxml" is
    // no declaration, though 0x1F and '?' differ only in the bit that tells case in letters).
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 32) : c; };
    const auto startsWith = [&](size_t k, const char* s, bool anyCase) {
        for (size_t m = 0; s[m]; ++m) {
            if (k + m >= n) return false;
            const unsigned char c = at(k + m), want = static_cast<unsigned char>(s[m]);
            if (anyCase ? lower(c) != lower(want) : c != want) return false;
        }
        return true;
    };
    // The end of the markup that ends with `end` (the text's end when it never comes), and
    // whether a byte above 0x7F lies in between.
    const auto skipTo = [&](size_t from, const char* end, bool& wide) {
        size_t found = t.find(end, from);
        found = found == std::string::npos ? n : found + std::strlen(end);
        wide = false;
        for (size_t k = from; k < found && !wide; ++k) wide = at(k) >= 0x80;
        return found;
    };
    // Up to three bytes after a byte of 0x80 or above may belong to one character.
    const auto risky = [&](size_t k) {
        for (size_t m = k + 1; m < n && m <= k + 3; ++m)
            if (t[m] == '<' || t[m] == '"' || t[m] == '\'') return true;
        return false;
    };
    // A numeric character reference at k, which the library reads up to the next ';' (or
    // refuses without one): in doubt when that passes over markup or a quote.
    const auto reference = [&](size_t k) {
        if (t[k] != '&' || k + 1 >= n || t[k + 1] != '#') return false;
        const size_t end = t.find(';', k + 2);
        return end == std::string::npos || t.find_first_of("<>\"'", k + 2) < end;
    };
    // False where a byte-order mark would be skipped as white space.
    const auto skipSpace = [&](size_t& k) {
        while (k < n && space(at(k))) ++k;
        return k >= n || at(k) != 0xEF;
    };
    // An attribute: 0 read; -1 the library stops here; 1 not followed exactly.
    const auto attribute = [&](size_t& k) {
        if (k >= n || !letter(at(k))) return -1;
        while (k < n && nameChar(at(k))) ++k;
        if (!skipSpace(k)) return 1;
        if (k >= n || t[k] != '=') return -1;
        ++k;
        if (!skipSpace(k)) return 1;
        if (k >= n) return -1;
        if (t[k] == '"' || t[k] == '\'') {
            const char quote = t[k++];
            for (; k < n && t[k] != quote; ++k)
                if ((at(k) >= 0x80 && risky(k)) || reference(k)) return 1;
            if (k >= n) return -1;
            ++k;
            return 0;
        }
        for (; k < n && !space(at(k)) && t[k] != '/' && t[k] != '>'; ++k)
            if (t[k] == '"' || t[k] == '\'') return -1;
        return 0;
    };

    int depth = 0, deepest = 0;
    bool bound = false;
    size_t i = 0;
    // From `from` on every start tag counts as one level deeper.
    const auto doubt = [&](size_t from) {
        bound = true;
        i = from;
    };
    const auto open = [&] { deepest = std::max(deepest, ++depth); };
    // Steps over the markup at i, read from `from` to the end of `end`; in doubt from i + 1
    // instead where a byte above 0x7F lies in it. True when stepped over.
    const auto stepOver = [&](size_t from, const char* end) {
        bool wide = false;
        const size_t past = skipTo(from, end, wide);
        if (wide) doubt(i + 1);
        else i = past;
        return !wide;
    };
    while (i < n) {
        const bool element = t[i] == '<' && i + 1 < n && letter(at(i + 1));
        if (bound) {
            if (element) open();
            ++i;
            continue;
        }
        if (t[i] != '<') {
            if ((at(i) >= 0x80 && risky(i)) || reference(i)) doubt(i);
            else ++i;
            continue;
        }
        bool wide = false;
        if (startsWith(i, "<?xml", true)) {
            size_t k = i + 5;
            for (;;) {
                if (!skipSpace(k)) {
                    doubt(i + 1);
                    break;
                }
                if (k >= n) {
                    i = n;
                    break;
                }
                if (t[k] == '>') {
                    i = k + 1;
                    break;
                }
                if (startsWith(k, "version", true) || startsWith(k, "encoding", true) ||
                    startsWith(k, "standalone", true)) {
                    if (attribute(k) != 0) {
                        doubt(i + 1);
                        break;
                    }
                } else {
                    while (k < n && t[k] != '>' && !space(at(k))) {
                        wide = wide || at(k) >= 0x80;
                        ++k;
                    }
                    if (wide) {
                        doubt(i + 1);
                        break;
                    }
                }
            }
        } else if (startsWith(i, "<!--", false)) {
            stepOver(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[", false)) {
            stepOver(i + 9, "]]>");
        } else if (startsWith(i, "<!", false)) {
            stepOver(i + 2, ">");
        } else if (element) {
            // The library keeps the element whether or not the rest of its tag reads.
            open();
            size_t k = i + 1;
            while (k < n && nameChar(at(k))) ++k;
            for (;;) {
                if (!skipSpace(k) || k >= n) {
                    doubt(i + 1);
                    break;
                }
                if (t[k] == '>') {
                    i = k + 1;
                    break;
                }
                if (t[k] == '/') {
                    if (k + 1 < n && t[k + 1] == '>') {
                        --depth;  // an empty element
                        i = k + 2;
                    } else {
                        doubt(i + 1);
                    }
                    break;
                }
                if (attribute(k) != 0) {
                    doubt(i + 1);
                    break;
                }
            }
        } else {
            // An end tag closes the element it is in (the library stops at one that does not
            // match); at the top it is unknown markup, as is anything else.
            const bool close = t[i + 1 < n ? i + 1 : i] == '/' && depth > 0;
            if (stepOver(i + 1, ">") && close) --depth;
        }
    }
    return deepest;
}

void ParseSidecarText(const std::string& text, TiXmlDocument& doc) {
    std::string padded;
    padded.reserve(text.size() + 4);
    padded.append(text).append(4, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
}

namespace {

enum class Loaded { Missing, Failed, Ok };

Loaded LoadDocument(const char* path, TiXmlDocument& doc) {
    if (!path || !*path) return Loaded::Failed;
    // Only a regular file is read: a FIFO of the sidecar's name would hold the reader forever.
    const int fd = OpenRegularFileForReading(path);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        const bool missing = fd < 0 && errno == ENOENT;
        if (fd >= 0) close(fd);
        return missing ? Loaded::Missing : Loaded::Failed;
    }
    std::string text;
    char chunk[8192];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (static_cast<long>(text.size()) > kMaxSidecarBytes) {
            tooLarge = true;
            break;
        }
    }
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLarge || readError || SidecarElementDepth(text) > kMaxElementDepth) return Loaded::Failed;
    ParseSidecarText(text, doc);
    return doc.Error() ? Loaded::Failed : Loaded::Ok;
}

TiXmlElement* FirstChild(TiXmlNode* parent, const char* tag) {
    return parent ? parent->FirstChildElement(tag) : nullptr;
}

// The first child element, whatever its tag, whose attribute equals the value.
TiXmlElement* ChildWith(TiXmlNode* parent, const char* attribute, const char* value) {
    if (!parent || !value) return nullptr;
    for (TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const char* a = e->Attribute(attribute);
        if (a && std::strcmp(a, value) == 0) return e;
    }
    return nullptr;
}

TiXmlElement* GetOrAppend(TiXmlNode* parent, const char* tag) {
    TiXmlElement* e = parent->FirstChildElement(tag);
    if (!e) e = parent->LinkEndChild(new TiXmlElement(tag))->ToElement();
    return e;
}

// The named module of the primary look, or null.
TiXmlElement* FindModule(TiXmlDocument& doc, const char* name) {
    TiXmlElement* looks = FirstChild(FirstChild(&doc, "sidecar"), "looks");
    TiXmlElement* primary = FirstChild(looks, "primary");
    const char* id = primary ? primary->Attribute("value") : nullptr;
    TiXmlElement* look = ChildWith(FirstChild(looks, "looklist"), "id", id);
    return ChildWith(FirstChild(look, "lookmodules"), "name", name);
}

// Loads the sidecar for an update: a missing file starts an empty document; one that exists
// but does not load is refused, so that it is never overwritten.
bool LoadForUpdate(const char* path, TiXmlDocument& doc) {
    const Loaded state = LoadDocument(path, doc);
    // What an earlier save said is not this one's cause.
    if (state == Loaded::Failed)
        return RefuseWholeFile(path ? path : "",
                               "cannot be read as a sidecar (not a readable regular file, larger than its readers "
                               "take, or not a whole XML document); left as it is");
    TiXmlNode* first = doc.FirstChild();
    TiXmlNode* declaration = first;
    if (!first || !first->ToDeclaration()) {
        TiXmlDeclaration d("1.0", "UTF-8", "yes");
        declaration = first ? doc.InsertBeforeChild(first, d) : doc.InsertEndChild(d);
    }
    bool doctype = false;
    for (TiXmlNode* n = doc.FirstChild(); n; n = n->NextSibling())
        if (n->ToUnknown() && std::strcmp(n->Value(), kDoctype) == 0) doctype = true;
    if (!doctype) {
        TiXmlUnknown u;
        u.SetValue(kDoctype);
        doc.InsertAfterChild(declaration, u);
    }
    TiXmlElement* sidecar = GetOrAppend(&doc, "sidecar");
    sidecar->SetAttribute("version", "2.0");
    sidecar->SetAttribute("type", "RSX");
    return true;
}

// The primary look's lookmodules element, made where missing.
TiXmlElement* LookModules(TiXmlDocument& doc) {
    TiXmlElement* looks = GetOrAppend(doc.FirstChildElement("sidecar"), "looks");
    TiXmlElement* primary = GetOrAppend(looks, "primary");
    if (!primary->Attribute("value")) {
        char guid[40];
        MakeGuidText(guid);
        primary->SetAttribute("type", "guid");
        primary->SetAttribute("value", guid);
    }
    const std::string id = primary->Attribute("value");
    TiXmlElement* list = GetOrAppend(looks, "looklist");
    TiXmlElement* look = ChildWith(list, "id", id.c_str());
    if (!look) {
        look = list->LinkEndChild(new TiXmlElement("look"))->ToElement();
        look->SetAttribute("id", id.c_str());
    }
    return GetOrAppend(look, "lookmodules");
}

TiXmlElement* Module(TiXmlElement* modules, const char* name) {
    TiXmlElement* m = ChildWith(modules, "name", name);
    if (!m) {
        m = modules->LinkEndChild(new TiXmlElement("module"))->ToElement();
        m->SetAttribute("name", name);
    }
    return m;
}

void SetValue(TiXmlElement* parent, const char* key, const char* type, const std::string& value) {
    TiXmlElement* e = GetOrAppend(parent, key);
    e->SetAttribute("type", type);
    e->SetAttribute("value", value.c_str());
}

// The document printed as the XML library prints it into a file, then made the sidecar whole:
// a full disk or a kill during the save keeps the earlier sidecar as it was. A document larger
// than the readers take is refused before anything is written, so the earlier sidecar stays
// readable.
bool Save(TiXmlDocument& doc, const char* path) {
    char* text = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&text, &size);
    if (!memory) return false;
    const bool printed = doc.SaveFile(memory);
    const bool closed = std::fclose(memory) == 0;
    const bool saved = printed && closed && text && WriteFileWhole(path, text, size, size_t(kMaxSidecarBytes));
    std::free(text);
    return saved;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string SidecarPath(const char* clipPath) {
    if (!clipPath) return {};
    const std::string path(clipPath);
    // The extension is looked for in the file name only: a '.' in a folder name must not
    // move the sidecar into another folder.
    size_t nameStart = 0;
    for (size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i])) nameStart = i + 1;
    const size_t dot = path.rfind('.');
    std::string base = dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
    // Walk back over the part number: digits, and the underscores before them.
    bool underscore = false;
    size_t i = base.size();
    bool stopped = false;
    while (i > 0) {
        const char c = base[i - 1];
        if (c >= '0' && c <= '9') {
            if (underscore) {
                stopped = true;
                break;
            }
        } else if (c == '_') {
            underscore = true;
        } else {
            stopped = true;
            break;
        }
        --i;
    }
    // Stopping at a separator or at the first character, or running past it, keeps the base.
    if (stopped && i - 1 > 0 && !IsSeparator(base[i - 1])) base.resize(i);
    return base + ".VMD";
}

bool ReadVmdLook(const char* path, ImageProcessingSettings& settings) {
    TiXmlDocument doc;
    if (LoadDocument(path, doc) != Loaded::Ok) return false;
    TiXmlElement* module = FindModule(doc, kLookModule);
    if (!module) return false;
    auto* record = reinterpret_cast<uint8_t*>(&settings);
    for (const LookValue& v : kLookValues)
        ReadValue(module->FirstChildElement(v.key), v.kind, record + v.offset);
    if (TiXmlElement* lgg = module->FirstChildElement("liftgammagain")) {
        for (int g = 0; g < 3; ++g)
            if (TiXmlElement* group = lgg->FirstChildElement(kGroups[g]))
                for (int c = 0; c < 3; ++c)
                    ReadValue(group->FirstChildElement(kChannels[c]), Kind::Float,
                              &GroupValue(settings.liftgammagain[c], g));
    }
    if (TiXmlElement* gain = module->FirstChildElement("gain")) {
        float* f[3] = {&settings.gain.red, &settings.gain.green, &settings.gain.blue};
        for (int c = 0; c < 3; ++c) ReadValue(gain->FirstChildElement(kChannels[c]), Kind::Float, f[c]);
    }
    const char* curveNames[4] = {"lumacurve", "redcurve", "greencurve", "bluecurve"};
    ToneCurve* curves[4] = {&settings.lumacurve, &settings.redcurve, &settings.greencurve,
                            &settings.bluecurve};
    for (int k = 0; k < 4; ++k)
        if (TiXmlElement* curve = module->FirstChildElement(curveNames[k]))
            for (int i = 0; i < 10; ++i)
                ReadValue(curve->FirstChildElement(kCurveKeys[i]), Kind::Float, curves[k]->Values() + i);
    return true;
}

bool WriteVmdLook(const char* path, const ImageProcessingSettings& settings) {
    TiXmlDocument doc;
    if (!LoadForUpdate(path, doc)) return false;
    TiXmlElement* module = Module(LookModules(doc), kLookModule);
    module->SetAttribute("order", "0");
    const auto* record = reinterpret_cast<const uint8_t*>(&settings);
    for (const LookValue& v : kLookValues)
        SetValue(module, v.key, TypeName(v.kind), ValueText(v.kind, record + v.offset));
    TiXmlElement* lgg = GetOrAppend(module, "liftgammagain");
    for (int g = 0; g < 3; ++g) {
        TiXmlElement* group = GetOrAppend(lgg, kGroups[g]);
        for (int c = 0; c < 3; ++c) {
            LiftGammaGain channel = settings.liftgammagain[c];
            SetValue(group, kChannels[c], "float", FloatText(GroupValue(channel, g)));
        }
    }
    TiXmlElement* gain = GetOrAppend(module, "gain");
    const float gains[3] = {settings.gain.red, settings.gain.green, settings.gain.blue};
    for (int c = 0; c < 3; ++c) SetValue(gain, kChannels[c], "float", FloatText(gains[c]));
    const char* curveNames[4] = {"lumacurve", "redcurve", "greencurve", "bluecurve"};
    const ToneCurve* curves[4] = {&settings.lumacurve, &settings.redcurve, &settings.greencurve,
                                  &settings.bluecurve};
    for (int k = 0; k < 4; ++k) {
        TiXmlElement* curve = GetOrAppend(module, curveNames[k]);
        for (int i = 0; i < 10; ++i)
            SetValue(curve, kCurveKeys[i], "float", FloatText(curves[k]->Values()[i]));
    }
    return Save(doc, path);
}

int ReadVmdHdrLook(const char* path, HdrBlendSettings& blend) {
    TiXmlDocument doc;
    if (LoadDocument(path, doc) != Loaded::Ok) return -2;
    TiXmlElement* module = FindModule(doc, kHdrModule);
    if (!module) return -2;
    TiXmlElement* type = module->FirstChildElement("blend_type");
    const char* text = type ? type->Attribute("value") : nullptr;
    if (text) {
        if (std::strcmp(text, "A Frame") == 0) return 0;
        if (std::strcmp(text, "X Frame") == 0) return 1;
        if (std::strcmp(text, "HDRv") == 0) {
            blend.blendAlgorithm = HdrBlendSettings::kSimple;
        } else if (std::strcmp(text, "Zadev Oruviv") == 0) {
            blend.blendAlgorithm = HdrBlendSettings::kZadevOruviv;
        } else {
            TiXmlElement* enabled = module->FirstChildElement("blend_enabled");
            const char* on = enabled ? enabled->Attribute("value") : nullptr;
            if (!on || std::strcmp(on, "true") != 0) return -2;
            blend.blendAlgorithm = HdrBlendSettings::kSimple;
        }
    }
    ReadValue(module->FirstChildElement("blend_bias"), Kind::Float, &blend.bias);
    return -1;
}

bool WriteVmdHdrLook(const char* path, const HdrBlendSettings& blend, int mode) {
    if (mode < -1 || mode > 1) return false;
    TiXmlDocument doc;
    if (!LoadForUpdate(path, doc)) return false;
    TiXmlElement* modules = LookModules(doc);
    Module(modules, kLookModule)->SetAttribute("order", "0");
    TiXmlElement* module = Module(modules, kHdrModule);
    module->SetAttribute("order", "1");
    module->SetAttribute("enabled", "true");
    if (mode == -1) {
        if (blend.blendAlgorithm == HdrBlendSettings::kZadevOruviv)
            SetValue(module, "blend_type", "string", "Zadev Oruviv");
        else if (blend.blendAlgorithm == HdrBlendSettings::kSimple)
            SetValue(module, "blend_type", "string", "HDRv");
        SetValue(module, "blend_bias", "float", FloatText(blend.bias));
    } else {
        SetValue(module, "blend_type", "string", mode == 0 ? "A Frame" : "X Frame");
    }
    return Save(doc, path);
}

bool ReadVmdUserInfo(const char* path, const char* name, std::string& text) {
    if (!name) return false;
    TiXmlDocument doc;
    if (LoadDocument(path, doc) != Loaded::Ok) return false;
    TiXmlElement* list = FirstChild(FirstChild(FirstChild(&doc, "sidecar"), "clipuserinfo"), "userinfolist");
    if (!list) return false;
    for (TiXmlElement* e = list->FirstChildElement("userinfo"); e; e = e->NextSiblingElement("userinfo")) {
        const char* n = e->Attribute("name");
        TiXmlNode* first = e->FirstChild();
        if (n && std::strcmp(n, name) == 0 && first && first->ToText()) {
            text = Base64Decode(first->Value());
            return true;
        }
    }
    return false;
}

bool WriteVmdUserInfo(const char* path, const char* name, const char* text) {
    if (!name || !text) return false;
    TiXmlDocument doc;
    if (!LoadForUpdate(path, doc)) return false;
    TiXmlElement* info = GetOrAppend(doc.FirstChildElement("sidecar"), "clipuserinfo");
    TiXmlElement* list = GetOrAppend(info, "userinfolist");
    TiXmlElement* entry = GetOrAppend(list, "userinfo");
    entry->SetAttribute("name", name);
    entry->Clear();
    entry->LinkEndChild(new TiXmlText(Base64Encode(text).c_str()));
    return Save(doc, path);
}

void MakeGuidText(char buffer[40]) {
    uint8_t id[16];
    NewIdentifier(id);
    std::snprintf(buffer, 40, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(LoadU32(id)), static_cast<unsigned>(LoadU16(id + 4)),
                  static_cast<unsigned>(LoadU16(id + 6)), id[8], id[9], id[10], id[11], id[12],
                  id[13], id[14], id[15]);
}

std::string Base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t{b[i]} << 16 | uint32_t{b[i + 1]} << 8 | b[i + 2];
        for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        const uint32_t v = uint32_t{b[i]} << 16 | (left == 2 ? uint32_t{b[i + 1]} << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    std::string out;
    uint32_t v = 0;
    int n = 0;
    for (char c : text) {
        const char* at = c ? std::strchr(kAlphabet, c) : nullptr;
        if (!at) break;  // "=" and anything outside the alphabet end the data
        v = v << 6 | static_cast<uint32_t>(at - kAlphabet);
        if (++n == 4) {
            out += static_cast<char>(v >> 16);
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
            v = 0;
            n = 0;
        }
    }
    if (n == 2) out += static_cast<char>(v >> 4);
    if (n == 3) {
        out += static_cast<char>(v >> 10);
        out += static_cast<char>(v >> 2);
    }
    return out;
}

}  // namespace V3DSDK
