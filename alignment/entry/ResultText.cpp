/*
 * Turns an alignment's lists and transforms into one string of object-literal text, and such text
 * back into plain records. Writing appends to a single string through small helpers that put the
 * brackets and commas themselves. Reading runs in two passes: parser first builds a tree of value
 * nodes, each with its offset in the text, then read_result_text walks the tree, checks types,
 * keys and counts, and copies the contents out. The tree must outlive the walk, since the key
 * lookups hold pointers into it. A failed check throws std::invalid_argument with an offset, so no
 * partial result is returned.
 */
#include "alignment/entry/ResultText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace panora {

// ---- writing -----------------------------------------------------------------------------

namespace {

// NaN is tested first because it compares false with everything, so v < 0 could not sort it; its
// sign is dropped. The buffer suffices, as the shortest form of a double takes at most 24
// characters, such as -2.2250738585072014e-308.
void put_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
  } else {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, r.ptr);
  }
}

void put_integer(std::string& out, std::int64_t v) {
  char buffer[24];
  // to_chars writes no terminating zero, so the length comes from r.ptr. The longest value,
  // -9223372036854775808, takes 20 characters.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, r.ptr);
}

// The flag puts a comma before each element but the first, so an empty list gives [] and the
// integers 1 and 2 give [1,2].
template <class T, class Put> void put_list(std::string& out, const T& values, Put put) {
  out += '[';
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ',';
    first = false;
    put(out, v);
  }
  out += ']';
}

void put_numbers(std::string& out, const double* v, std::size_t n) {
  out += '[';
  for (std::size_t k = 0; k < n; ++k) {
    if (k) out += ',';
    put_number(out, v[k]);
  }
  out += ']';
}

// A null pointer becomes the word null, which reads back as an empty optional. Otherwise a branch
// is taken only when the object's dynamic type and its kind agree; with no match the text holds
// the kind alone, the shape the reader accepts for kind 14.
void put_transform(std::string& out, const PixelTransform* t) {
  if (!t) {
    out += "null";
    return;
  }
  out += "{\"kind\":";
  put_integer(out, t->kind);
  if (const auto* d = dynamic_cast<const DistortTransform*>(t); d && t->kind == 2) {
    const double rect[4] = {d->sourceRect.top, d->sourceRect.left, d->sourceRect.bottom,
                            d->sourceRect.right};
    out += ",\"rect\":";
    put_numbers(out, rect, 4);
    out += ",\"corners\":[";
    for (int k = 0; k < 4; ++k) {
      if (k) out += ',';
      const double p[2] = {d->corners[k].x, d->corners[k].y};
      put_numbers(out, p, 2);
    }
    out += ']';
  } else if (const auto* c = dynamic_cast<const CylindricalTransform*>(t); c && t->kind == 7) {
    const SimpleCameraParameters& cam = c->camera;
    const double camera[6] = {cam.focal_length[0], cam.focal_length[1], cam.image_center[0],
                              cam.image_center[1], cam.distortion[0],    cam.distortion[1]};
    out += ",\"camera\":";
    put_numbers(out, camera, 6);
    out += ",\"rotation\":";
    put_numbers(out, c->rotation, 9);
    out += ",\"scale\":";
    put_numbers(out, c->scale, 2);
    out += ",\"phaseRange\":";
    put_number(out, c->phase_range);
    out += ",\"shift\":";
    put_numbers(out, c->pixel_shift, 2);
  } else if (const auto* r = dynamic_cast<const DistortRd2Transform*>(t); r && t->kind == 11) {
    out += ",\"matrix\":";
    put_numbers(out, r->rd2_mat, 9);
    out += ",\"terms\":";
    put_numbers(out, r->rd2_xform, 6);
  }
  out += '}';
}

}  // namespace

std::string result_text(const alignment_options& o) {
  std::string out;
  const auto integers = [](std::string& s, std::int32_t v) { put_integer(s, v); };
  // The commas between members are part of the key literals, so the first key has none. The reader
  // finds members by key and does not depend on this order, but the key names must match those it
  // requires.
  out += "{\"sheetID\":";
  put_list(out, o.sheet_ids, integers);
  out += ",\"renderable\":";
  put_list(out, o.renderable, [](std::string& s, bool v) { s += v ? "true" : "false"; });
  out += ",\"groupCount\":";
  put_list(out, o.group_counts, integers);
  out += ",\"refSheetID\":";
  put_list(out, o.reference_sheet_ids, integers);
  out += ",\"transformType\":";
  put_list(out, o.transform_types, integers);
  out += ",\"connectivity\":";
  // Writes row by row, so a 2 x 2 identity gives [[1,0],[0,1]]; a matrix without rows gives [].
  put_list(out, o.connectivity, [](std::string& s, const dense_matrix<std::int32_t>& m) {
    s += '[';
    for (std::uint64_t i = 0; i < m.rows(); ++i) {
      if (i) s += ',';
      s += '[';
      for (std::uint64_t j = 0; j < m.cols(); ++j) {
        if (j) s += ',';
        put_integer(s, m(i, j));
      }
      s += ']';
    }
    s += ']';
  });
  out += ",\"transforms\":";
  put_list(out, o.transforms,
           [](std::string& s, const std::unique_ptr<PixelTransform>& t) { put_transform(s, t.get()); });
  out += '}';
  return out;
}

// ---- reading -----------------------------------------------------------------------------

namespace {

// Bounds parse's recursion and so its use of the stack. A result text itself reaches depth 5: the
// object at 0, the transforms at 1, a transform at 2, its corners at 3, a point at 4 and the
// point's numbers at 5.
constexpr int kDeepest = 16;

// Declared ahead because the two types contain each other: value holds a vector of members, and
// member holds a value. std::vector allows an element type that is completed later.
struct member;

// One node of the parsed tree. t tells which of the content fields is set; the others keep their
// defaults, so a fresh value stands for null.
struct value {
  enum class type { null, boolean, number, string, array, object } t = type::null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<value> items;
  // Not a vector of pairs: std::pair needs a complete type, and value is not yet complete here.
  std::vector<member> members;
  std::size_t at = 0;  // offset of the value in the text
};

struct member {
  std::string key;
  value item;
};

class parser {
public:
  explicit parser(std::string_view text) : s_(text) {}

  // Only blanks may follow the one value: "{} {}" fails at offset 3.
  value document() {
    value v = parse(0);
    skip_blanks();
    if (p_ != s_.size()) fail("text after the result object");
    return v;
  }

  [[noreturn]] void fail(const std::string& what) const { fail_at(what, p_); }
  [[noreturn]] static void fail_at(const std::string& what, std::size_t at) {
    throw std::invalid_argument("read_result_text(): " + what + " at offset " +
                                std::to_string(at));
  }

private:
  void skip_blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  // Moves p_ only on a full match. substr shortens at the end of the text, so a cut-off word
  // compares unequal instead of being read past the end.
  bool take(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Recursive descent that chooses by the first character after blanks. On return p_ stands just
  // past the value; blanks after it are left to the caller, which skips them before it looks for a
  // comma or a closing bracket.
  value parse(int depth) {
    if (depth > kDeepest) fail("values nested too deeply");
    skip_blanks();
    if (p_ >= s_.size()) fail("the text ends where a value should be");
    value v;
    v.at = p_;
    const char c = s_[p_];
    if (c == '{') {
      v.t = value::type::object;
      ++p_;
      skip_blanks();
      if (p_ < s_.size() && s_[p_] == '}') {
        ++p_;
        return v;
      }
      for (;;) {
        skip_blanks();
        if (p_ >= s_.size() || s_[p_] != '"') fail("a key in double quotes expected");
        std::string key = string();
        skip_blanks();
        if (p_ >= s_.size() || s_[p_] != ':') fail("':' expected");
        ++p_;
        // Checked before the value is parsed, and reported at the object's opening brace. With
        // repeats refused here, members_of can keep one pointer per key without overwriting any.
        for (const auto& m : v.members)
          if (m.key == key) fail_at("the key \"" + key + "\" appears twice", v.at);
        v.members.push_back(member{std::move(key), parse(depth + 1)});
        skip_blanks();
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ < s_.size() && s_[p_] == '}') {
          ++p_;
          return v;
        }
        fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.t = value::type::array;
      ++p_;
      skip_blanks();
      if (p_ < s_.size() && s_[p_] == ']') {
        ++p_;
        return v;
      }
      for (;;) {
        v.items.push_back(parse(depth + 1));
        skip_blanks();
        // A comma must be followed by another value: [1,] fails because parse then meets the
        // closing bracket.
        if (p_ < s_.size() && s_[p_] == ',') {
          ++p_;
          continue;
        }
        if (p_ < s_.size() && s_[p_] == ']') {
          ++p_;
          return v;
        }
        fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.t = value::type::string;
      v.text = string();
      return v;
    }
    // The type is null by default, so only the position moves. No word boundary is checked: in
    // [nullx] the x fails afterwards, where a comma or bracket is expected.
    if (take("null")) return v;
    if (take("true") || take("false")) {
      v.t = value::type::boolean;
      // take has already moved p_ past the word, so its first letter is looked up at v.at.
      v.boolean = s_[v.at] == 't';
      return v;
    }
    v.t = value::type::number;
    if (take("NaN")) {
      v.number = std::numeric_limits<double>::quiet_NaN();
      return v;
    }
    if (take("Infinity")) {
      v.number = std::numeric_limits<double>::infinity();
      return v;
    }
    if (take("-Infinity")) {
      v.number = -std::numeric_limits<double>::infinity();
      return v;
    }
    // A number: an optional minus, digits, an optional fraction and exponent.
    std::size_t e = p_;
    if (e < s_.size() && s_[e] == '-') ++e;
    const std::size_t digits = e;
    while (e < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[e])) || s_[e] == '.' ||
                             s_[e] == 'e' || s_[e] == 'E' || s_[e] == '+' || s_[e] == '-'))
      ++e;
    // A digit must come first, after the optional minus. This turns away +5 and .5, and also inf
    // and nan, which from_chars would accept by itself.
    if (e == digits || !std::isdigit(static_cast<unsigned char>(s_[digits])))
      fail("a value expected");
    const char* first = s_.data() + p_;
    const auto r = std::from_chars(first, s_.data() + e, v.number);
    // The scan above gathers characters loosely, so from_chars must consume them all: for 1-2 it
    // stops after the 1, which is malformed. 1e999 is consumed whole and goes on to the range
    // check below.
    if (r.ec == std::errc::invalid_argument || r.ptr != s_.data() + e) fail("a malformed number");
    if (r.ec == std::errc::result_out_of_range) fail("a number out of range");
    p_ = e;
    return v;
  }

  std::string string() {
    // Steps over the opening quote, on which the caller must have left p_. The bytes up to the
    // closing quote are taken as they stand, with no decoding, and p_ ends just past that quote.
    const std::size_t start = ++p_;
    while (p_ < s_.size() && s_[p_] != '"') {
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c < 0x20 || c == '\\') fail("a key may hold no control characters or escapes");
      ++p_;
    }
    if (p_ >= s_.size()) fail("a key without its closing quote");
    return std::string(s_.substr(start, p_++ - start));
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

// For checks made after parsing: the offset is the one stored in the node, as the parser's own
// position is by then at the end.
[[noreturn]] void wrong(const value& v, const std::string& what) { parser::fail_at(what, v.at); }

const value& array_of(const value& v, const std::string& what) {
  if (v.t != value::type::array) wrong(v, what + " must be a list");
  return v;
}

std::int32_t int32_of(const value& v, const std::string& what) {
  // Decides by value, not spelling: 3.0 and 3e0 are taken as 3, while 2.5 and 2147483648 are
  // refused. The checks must precede the cast, which is undefined for a double outside the
  // integer's range.
  if (v.t != value::type::number || !std::isfinite(v.number) || v.number != std::floor(v.number) ||
      v.number < -2147483648.0 || v.number > 2147483647.0)
    wrong(v, what + " must hold 32-bit integers");
  return std::int32_t(v.number);
}

std::vector<std::int32_t> int32_list(const value& v, const std::string& what) {
  std::vector<std::int32_t> out;
  for (const value& item : array_of(v, what).items) out.push_back(int32_of(item, what));
  return out;
}

// Writes exactly N doubles, so out must have room for them. NaN and the infinities count as
// numbers here and pass through.
template <std::size_t N>
void numbers(const value& v, const std::string& what, double* out) {
  if (v.t != value::type::array || v.items.size() != N)
    wrong(v, what + " must be a list of " + std::to_string(N) + " numbers");
  for (std::size_t k = 0; k < N; ++k) {
    if (v.items[k].t != value::type::number) wrong(v.items[k], what + " must hold numbers");
    out[k] = v.items[k].number;
  }
}

// The members of an object by key, each required exactly once, no others.
std::map<std::string, const value*> members_of(const value& v, const std::string& what,
                                               std::initializer_list<const char*> keys) {
  if (v.t != value::type::object) wrong(v, what + " must be an object");
  std::map<std::string, const value*> out;
  for (const auto& [key, item] : v.members) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) wrong(item, what + " has an unknown key \"" + key + "\"");
    // Points into v's own members, so v must outlive the map and stay unchanged while it is used.
    out[key] = &item;
  }
  for (const char* k : keys)
    if (!out.count(k)) wrong(v, what + " lacks \"" + std::string(k) + "\"");
  return out;
}

// Looks up the kind on its own first, because the set of allowed keys depends on it; members_of
// then checks the whole object against that set.
result_transform transform_of(const value& v) {
  if (v.t != value::type::object) wrong(v, "a transform must be null or an object");
  const value* kind = nullptr;
  for (const auto& [key, item] : v.members)
    if (key == "kind") kind = &item;
  if (!kind) wrong(v, "a transform lacks \"kind\"");
  result_transform t;
  t.kind = int32_of(*kind, "\"kind\"");
  switch (t.kind) {
    case 2: {
      auto m = members_of(v, "a transform of kind 2", {"kind", "rect", "corners"});
      numbers<4>(*m["rect"], "\"rect\"", t.rect.data());
      const value& c = *m["corners"];
      if (c.t != value::type::array || c.items.size() != 4)
        wrong(c, "\"corners\" must be a list of 4 points");
      // Flattens the points into x, y pairs: the corner with k = 2 fills elements 4 and 5.
      for (std::size_t k = 0; k < 4; ++k) numbers<2>(c.items[k], "a corner", &t.corners[2 * k]);
      break;
    }
    case 7: {
      auto m = members_of(v, "a transform of kind 7",
                          {"kind", "camera", "rotation", "scale", "phaseRange", "shift"});
      numbers<6>(*m["camera"], "\"camera\"", t.camera.data());
      numbers<9>(*m["rotation"], "\"rotation\"", t.rotation.data());
      numbers<2>(*m["scale"], "\"scale\"", t.scale.data());
      if (m["phaseRange"]->t != value::type::number) wrong(*m["phaseRange"], "\"phaseRange\" must be a number");
      t.phase_range = m["phaseRange"]->number;
      numbers<2>(*m["shift"], "\"shift\"", t.shift.data());
      break;
    }
    case 11: {
      auto m = members_of(v, "a transform of kind 11", {"kind", "matrix", "terms"});
      numbers<9>(*m["matrix"], "\"matrix\"", t.matrix.data());
      numbers<6>(*m["terms"], "\"terms\"", t.terms.data());
      break;
    }
    case 14:
      // Called only for its check that no key besides the kind is present.
      members_of(v, "a transform of kind 14", {"kind"});
      break;
    default:
      wrong(*kind, "an unknown transform kind");
  }
  return t;
}

}  // namespace

alignment_result read_result_text(std::string_view text) {
  parser p(text);
  const value top = p.document();
  auto m = members_of(top, "the result", {"sheetID", "renderable", "groupCount", "refSheetID",
                                          "transformType", "connectivity", "transforms"});
  alignment_result r;
  r.sheet_ids = int32_list(*m["sheetID"], "\"sheetID\"");
  for (const value& b : array_of(*m["renderable"], "\"renderable\"").items) {
    if (b.t != value::type::boolean) wrong(b, "\"renderable\" must hold true or false");
    r.renderable.push_back(b.boolean);
  }
  r.group_counts = int32_list(*m["groupCount"], "\"groupCount\"");
  r.reference_sheet_ids = int32_list(*m["refSheetID"], "\"refSheetID\"");
  r.transform_types = int32_list(*m["transformType"], "\"transformType\"");
  for (const value& matrix : array_of(*m["connectivity"], "\"connectivity\"").items) {
    std::vector<std::vector<std::int32_t>> rows;
    for (const value& row : array_of(matrix, "a connectivity matrix").items) {
      rows.push_back(int32_list(row, "a connectivity row"));
      // Compares each row with the number of rows: in [[1,0],[0]] the second row has one entry
      // instead of two and is refused.
      if (rows.back().size() != matrix.items.size()) wrong(row, "a connectivity matrix must be square");
    }
    r.connectivity.push_back(std::move(rows));
  }
  for (const value& t : array_of(*m["transforms"], "\"transforms\"").items) {
    // Null keeps the image's place in the list with an empty optional, so that indices still match
    // those of the sheet list.
    if (t.t == value::type::null)
      r.transforms.emplace_back();
    else
      r.transforms.emplace_back(transform_of(t));
  }

  const std::size_t images = r.sheet_ids.size(), groups = r.group_counts.size();
  if (r.renderable.size() != images || r.transforms.size() != images)
    wrong(top, "\"sheetID\", \"renderable\" and \"transforms\" must have one entry per image");
  if (r.reference_sheet_ids.size() != groups || r.transform_types.size() != groups ||
      r.connectivity.size() != groups)
    wrong(top, "the group lists must have one entry per group");
  // Summed in 64 bits, so that adding 32-bit counts does not overflow.
  std::int64_t total = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    // The sign is tested first, so a negative count never reaches the unsigned cast. Counts [2,1]
    // need a 2 x 2 and a 1 x 1 matrix, and then three images; with every list empty the total is 0
    // and the text is accepted.
    if (r.group_counts[g] < 1 || std::size_t(r.group_counts[g]) != r.connectivity[g].size())
      wrong(top, "a group's count must be positive and match its connectivity");
    total += r.group_counts[g];
  }
  if (total != std::int64_t(images)) wrong(top, "the group counts must add up to the images");
  return r;
}

}  // namespace panora
