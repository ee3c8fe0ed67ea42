// A strict reader for exactly the shape of config.json. It follows the rules and wording of the
// JSON reader the launcher has always used: errors carry the position where they were noticed
// (lines from 1, the column being the number of characters read on that line), semantic errors
// (missing, repeated or mistyped fields) are positioned where the reader stands when it gives up
// on the record, unknown keys are skipped but must still be well-formed, and a byte-order mark
// is not skipped. Exceptions are used only inside this file to unwind the recursive descent.
#include "cmd/config_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include "paths/paths.hpp"

namespace vellora_launcher::cmd {

namespace {

struct JsonError {
  std::string msg;
  bool positioned;
};

struct Number {
  enum Kind { U64, I64, F64 } kind = U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Shortest round-trip digits written out in plain decimal, always with a decimal point
// ("1.5", "100000.0", "-0.0").
std::string float_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = !sci.empty() && sci[0] == '-';
  if (neg) sci.erase(0, 1);
  auto epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  std::string out;
  if (exp >= 0) {
    size_t int_len = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out = digits + std::string(int_len - digits.size(), '0');
    } else {
      out = digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  if (out.find('.') == std::string::npos) out += ".0";
  return neg ? "-" + out : out;
}

std::string unexpected_number(const Number& n) {
  switch (n.kind) {
    case Number::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::I64: return "integer `" + std::to_string(n.i) + "`";
    case Number::F64: return "floating point `" + float_text(n.f) + "`";
  }
  return "";
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The length of the UTF-8 sequence that starts at s[k], or 0 when no well-formed one does.
size_t utf8_length_at(std::string_view s, size_t k) {
  auto b = static_cast<unsigned char>(s[k]);
  size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || k + len > s.size()) return 0;
  for (size_t j = 1; j < len; j++)
    if ((static_cast<unsigned char>(s[k + j]) & 0xC0) != 0x80) return 0;
  return len;
}

// Characters that the quoted text of an "invalid type" error writes as \u{..}: the ones that do
// not print (controls, format characters such as the soft hyphen and the zero-width ones,
// private-use, unassigned, separators other than the space) and the marks that attach to the
// character before them, which would otherwise show merged with the quote or the previous letter.
// The ranges come from ICU's character data (tools/quote-escapes writes them); the table is ours so
// that the reader needs no ICU, which Windows builds do not have, and says the same everywhere.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange kEscapedInQuote[] = {
#include "cmd/quote_escapes_table.inc"
};

bool escaped_in_quote(char32_t c) {
  auto it = std::upper_bound(std::begin(kEscapedInQuote), std::end(kEscapedInQuote), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kEscapedInQuote) && c <= std::prev(it)->last;
}

// The quoted form of a string value inside an "invalid type" error, as the JSON reader has always
// written it: backslash escapes for NUL, tab, line feed, carriage return, quote and backslash,
// \u{..} for the characters above, everything else as it is. `text` is valid UTF-8.
std::string quoted_for_error(std::string_view text) {
  std::string out = "\"";
  for (size_t k = 0; k < text.size();) {
    size_t len = utf8_length_at(text, k);
    if (len == 0) len = 1;  // not reached for a decoded value; keeps the loop moving regardless
    auto b0 = static_cast<unsigned char>(text[k]);
    char32_t c = b0;
    if (len == 2) c = ((b0 & 0x1F) << 6) | (text[k + 1] & 0x3F);
    if (len == 3) c = ((b0 & 0x0F) << 12) | ((text[k + 1] & 0x3F) << 6) | (text[k + 2] & 0x3F);
    if (len == 4) c = ((b0 & 0x07) << 18) | ((text[k + 1] & 0x3F) << 12) | ((text[k + 2] & 0x3F) << 6) | (text[k + 3] & 0x3F);
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (escaped_in_quote(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(text.substr(k, len));
        }
    }
    k += len;
  }
  out += '"';
  return out;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Configuration run() {
    Configuration c = configuration();
    if (ws() >= 0) throw peek_err("trailing characters");
    return c;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  // --- positions and errors ---
  JsonError at(size_t idx, const std::string& msg) const {
    // The column counts characters: a well-formed UTF-8 sequence is one, so is each byte that
    // belongs to none. A character counts once its first byte has been read.
    size_t line = 1, col = 0;
    for (size_t k = 0; k < idx && k < s_.size();) {
      if (s_[k] == '\n') {
        line++;
        col = 0;
        k++;
        continue;
      }
      col++;
      size_t len = utf8_length_at(s_, k);
      k += len == 0 ? 1 : len;
    }
    return {msg + " at line " + std::to_string(line) + " column " + std::to_string(col), true};
  }
  JsonError err(const std::string& msg) const { return at(i_, msg); }
  JsonError peek_err(const std::string& msg) const { return at(std::min(s_.size(), i_ + 1), msg); }
  JsonError fix(const JsonError& e) const { return e.positioned ? e : err(e.msg); }
  static JsonError custom(std::string msg) { return {std::move(msg), false}; }

  // --- characters ---
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  int next_char() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  int ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) i_++;
    return peek();
  }

  void ident(std::string_view rest) {
    for (char expected : rest) {
      int c = next_char();
      if (c < 0) throw err("EOF while parsing a value");
      if (c != static_cast<unsigned char>(expected)) throw err("expected ident");
    }
  }

  // --- strings (the opening quote is already consumed) ---
  std::uint16_t hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      throw err("EOF while parsing a string");
    }
    std::uint16_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; k++) {
      char c = s_[i_ + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) ok = false;
      v = static_cast<std::uint16_t>(v * 16 + (d < 0 ? 0 : d));
    }
    i_ += 4;
    if (!ok) throw err("invalid escape");
    return v;
  }

  int peek_or_eof_in_string() {
    int c = peek();
    if (c < 0) throw err("EOF while parsing a string");
    return c;
  }

  void unicode_escape(std::string& out, bool validate) {
    std::uint16_t n = hex4();
    if (!validate) return;
    if (n >= 0xDC00 && n <= 0xDFFF) throw err("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
      push_utf8(out, n);
      return;
    }
    if (peek_or_eof_in_string() != '\\') {
      i_++;
      throw err("unexpected end of hex escape");
    }
    i_++;
    if (peek_or_eof_in_string() != 'u') {
      i_++;
      throw err("unexpected end of hex escape");
    }
    i_++;
    std::uint16_t n2 = hex4();
    if (n2 < 0xDC00 || n2 > 0xDFFF) throw err("lone leading surrogate in hex escape");
    push_utf8(out, ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  }

  // `decode` false: the string is only skipped (an ignored key's value, a key of an ignored
  // object), so neither its surrogate pairs nor its UTF-8 are checked, as with any skipped value.
  std::string str(bool decode = true) {
    std::string out;
    while (true) {
      if (i_ >= s_.size()) throw err("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        i_++;
        if (decode && !is_valid_utf8(out)) throw err("invalid unicode code point");
        return out;
      }
      if (c == '\\') {
        i_++;
        int e = next_char();
        switch (e) {
          case -1: throw err("EOF while parsing a string");
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': unicode_escape(out, decode); break;
          default: throw err("invalid escape");
        }
        continue;
      }
      // In a string that is decoded the control character has been read when it is refused, so
      // the position is the one after it; a skipped string stops before it.
      if (c < 0x20) {
        if (decode) i_++;
        throw err("control character (\\u0000-\\u001F) found while parsing a string");
      }
      out.push_back(static_cast<char>(c));
      i_++;
    }
  }

  // --- numbers (a leading '-' is already consumed; `start` is where the number began) ---
  Number finish_float(size_t start) {
    std::string lexeme(s_.substr(start, i_ - start));
    double v = std::strtod(lexeme.c_str(), nullptr);
    if (std::isinf(v)) throw err("number out of range");
    Number n;
    n.kind = Number::F64;
    n.f = v;
    return n;
  }

  Number exponent(size_t start) {
    i_++;  // 'e' or 'E'
    if (peek_or_null() == '+' || peek_or_null() == '-') i_++;
    int c = next_char();
    if (c < 0) throw err("EOF while parsing a value");
    if (!is_digit(c)) throw err("invalid number");
    while (is_digit(peek_or_null())) i_++;
    return finish_float(start);
  }

  Number decimal(size_t start) {
    i_++;  // '.'
    bool digit = false;
    while (is_digit(peek_or_null())) {
      i_++;
      digit = true;
    }
    if (!digit) {
      if (peek() >= 0) throw peek_err("invalid number");
      throw peek_err("EOF while parsing a value");
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') return exponent(start);
    return finish_float(start);
  }

  Number rest_of_number(bool positive, std::uint64_t significand, size_t start) {
    int c = peek_or_null();
    if (c == '.') return decimal(start);
    if (c == 'e' || c == 'E') return exponent(start);
    Number n;
    if (positive) {
      n.kind = Number::U64;
      n.u = significand;
    } else {
      auto neg = static_cast<std::int64_t>(0 - significand);
      // -0 and values below the signed range become floats.
      if (neg >= 0) {
        n.kind = Number::F64;
        n.f = -static_cast<double>(significand);
      } else {
        n.kind = Number::I64;
        n.i = neg;
      }
    }
    return n;
  }

  Number long_integer(size_t start) {
    while (true) {
      int c = peek_or_null();
      if (is_digit(c)) {
        i_++;
      } else if (c == '.') {
        return decimal(start);
      } else if (c == 'e' || c == 'E') {
        return exponent(start);
      } else {
        return finish_float(start);
      }
    }
  }

  Number integer(bool positive, size_t start) {
    int c = next_char();
    if (c < 0) throw err("EOF while parsing a value");
    if (c == '0') {
      if (is_digit(peek_or_null())) throw peek_err("invalid number");
      return rest_of_number(positive, 0, start);
    }
    if (c >= '1' && c <= '9') {
      std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
      while (true) {
        int d = peek_or_null();
        if (!is_digit(d)) return rest_of_number(positive, sig, start);
        auto digit = static_cast<std::uint64_t>(d - '0');
        if (sig > (UINT64_MAX - digit) / 10) return long_integer(start);
        i_++;
        sig = sig * 10 + digit;
      }
    }
    throw err("invalid number");
  }

  // The error for a value of the wrong JSON type: reads the value far enough to name it.
  JsonError invalid_type(const std::string& expected) {
    std::string unexp;
    switch (peek_or_null()) {
      case 'n': i_++; ident("ull"); unexp = "null"; break;
      case 't': i_++; ident("rue"); unexp = "boolean `true`"; break;
      case 'f': i_++; ident("alse"); unexp = "boolean `false`"; break;
      case '-': {
        size_t start = i_;
        i_++;
        unexp = unexpected_number(integer(false, start));
        break;
      }
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        unexp = unexpected_number(integer(true, i_));
        break;
      case '"': i_++; unexp = "string " + quoted_for_error(str()); break;
      case '[': unexp = "sequence"; break;
      case '{': unexp = "map"; break;
      default: return peek_err("expected value");
    }
    return fix(custom("invalid type: " + unexp + ", expected " + expected));
  }

  // --- typed values ---
  std::string string_value() {
    int p = ws();
    if (p < 0) throw peek_err("EOF while parsing a value");
    if (p != '"') throw invalid_type("a string");
    i_++;
    return str();
  }

  Number number_value(const std::string& expected) {
    int p = ws();
    if (p < 0) throw peek_err("EOF while parsing a value");
    if (p == '-') {
      size_t start = i_;
      i_++;
      return integer(false, start);
    }
    if (is_digit(p)) return integer(true, i_);
    throw invalid_type(expected);
  }

  std::uint64_t u64_value() {
    Number n = number_value("u64");
    if (n.kind == Number::U64) return n.u;
    if (n.kind == Number::I64) throw fix(custom("invalid value: " + unexpected_number(n) + ", expected u64"));
    throw fix(custom("invalid type: " + unexpected_number(n) + ", expected u64"));
  }

  std::int64_t i64_value() {
    Number n = number_value("i64");
    if (n.kind == Number::I64) return n.i;
    if (n.kind == Number::U64) {
      if (n.u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n.u);
      throw fix(custom("invalid value: " + unexpected_number(n) + ", expected i64"));
    }
    throw fix(custom("invalid type: " + unexpected_number(n) + ", expected i64"));
  }

  std::optional<std::int64_t> optional_i64_value() {
    if (ws() == 'n') {
      i_++;
      ident("ull");
      return std::nullopt;
    }
    return i64_value();
  }

  // --- sequences and maps ---
  struct SeqState {
    bool first = true;
  };
  // Positions the reader on the next element; false at the closing bracket (not consumed).
  bool next_element(SeqState& st) {
    int p = ws();
    if (p == ']') return false;
    if (p == ',' && !st.first) {
      i_++;
      p = ws();
    } else if (p >= 0) {
      if (!st.first) throw peek_err("expected `,` or `]`");
      st.first = false;
    } else {
      throw peek_err("EOF while parsing a list");
    }
    if (p == ']') throw peek_err("trailing comma");
    if (p < 0) throw peek_err("EOF while parsing a value");
    return true;
  }

  void end_seq() {
    int p = ws();
    if (p == ']') {
      i_++;
      return;
    }
    if (p == ',') {
      i_++;
      if (ws() == ']') throw peek_err("trailing comma");
      throw peek_err("trailing characters");
    }
    if (p >= 0) throw peek_err("trailing characters");
    throw peek_err("EOF while parsing a list");
  }

  struct MapState {
    bool first = true;
  };
  // The next key, or nothing at the closing brace (not consumed).
  std::optional<std::string> next_key(MapState& st) {
    int p = ws();
    if (p == '}') return std::nullopt;
    if (p == ',' && !st.first) {
      i_++;
      p = ws();
    } else if (p >= 0) {
      if (!st.first) throw peek_err("expected `,` or `}`");
      st.first = false;
    } else {
      throw peek_err("EOF while parsing an object");
    }
    if (p == '"') {
      i_++;
      return str();
    }
    if (p == '}') throw peek_err("trailing comma");
    if (p < 0) throw peek_err("EOF while parsing a value");
    throw peek_err("key must be a string");
  }

  void colon() {
    int p = ws();
    if (p == ':') {
      i_++;
      return;
    }
    if (p >= 0) throw peek_err("expected `:`");
    throw peek_err("EOF while parsing an object");
  }

  void end_map() {
    int p = ws();
    if (p == '}') {
      i_++;
      return;
    }
    if (p == ',') throw peek_err("trailing comma");
    if (p >= 0) throw peek_err("trailing characters");
    throw peek_err("EOF while parsing an object");
  }

  // Skips one well-formed value of any type without recursion, so deep nesting in an ignored
  // value cannot exhaust the stack.
  void ignore_value() {
    std::vector<char> frames;
    while (true) {
      int p = ws();
      if (p < 0) throw peek_err("EOF while parsing a value");
      bool opened = false;
      switch (p) {
        case 'n': i_++; ident("ull"); break;
        case 't': i_++; ident("rue"); break;
        case 'f': i_++; ident("alse"); break;
        case '-': i_++; ignore_integer(); break;
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          ignore_integer();
          break;
        case '"': i_++; str(false); break;
        case '[': case '{':
          i_++;
          frames.push_back(static_cast<char>(p));
          opened = true;
          break;
        default: throw peek_err("expected value");
      }
      if (frames.empty()) return;
      // After a value (or an opening bracket): close frames, or move to the next element.
      bool accept_comma = !opened;
      while (true) {
        char frame = frames.back();
        int q = ws();
        if (q == ',' && accept_comma) {
          i_++;
          break;
        }
        if ((q == ']' && frame == '[') || (q == '}' && frame == '{')) {
          i_++;
          frames.pop_back();
          if (frames.empty()) return;
          accept_comma = true;
          continue;
        }
        if (q >= 0) {
          if (accept_comma) throw peek_err(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
          break;
        }
        throw peek_err(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      if (frames.back() == '{') {
        int q = ws();
        if (q == '"') {
          i_++;
        } else if (q >= 0) {
          throw peek_err("key must be a string");
        } else {
          throw peek_err("EOF while parsing an object");
        }
        str(false);
        colon();
      }
    }
  }

  void ignore_exponent() {
    i_++;
    if (peek_or_null() == '+' || peek_or_null() == '-') i_++;
    int c = next_char();
    if (!is_digit(c)) throw err("invalid number");
    while (is_digit(peek_or_null())) i_++;
  }

  void ignore_integer() {
    int c = next_char();
    if (c == '0') {
      if (is_digit(peek_or_null())) throw peek_err("invalid number");
    } else if (c >= '1' && c <= '9') {
      while (is_digit(peek_or_null())) i_++;
    } else {
      throw err("invalid number");
    }
    int d = peek_or_null();
    if (d == '.') {
      i_++;
      bool digit = false;
      while (is_digit(peek_or_null())) {
        i_++;
        digit = true;
      }
      if (!digit) throw peek_err("invalid number");
      if (peek_or_null() == 'e' || peek_or_null() == 'E') ignore_exponent();
    } else if (d == 'e' || d == 'E') {
      ignore_exponent();
    }
  }

  // A record in object or array form. `seq` reads the elements, `map` the members; the closing
  // bracket is consumed even when they fail, so a field error is positioned after it.
  template <class T, class Seq, class Map>
  T record(const std::string& name, Seq seq, Map map) {
    int p = ws();
    if (p < 0) throw peek_err("EOF while parsing a value");
    std::optional<JsonError> failure;
    std::optional<T> value;
    if (p == '[') {
      i_++;
      try {
        value = seq();
      } catch (JsonError& e) {
        failure = e;
      }
      try {
        end_seq();
      } catch (JsonError& e) {
        if (!failure) failure = e;
      }
    } else if (p == '{') {
      i_++;
      try {
        value = map();
      } catch (JsonError& e) {
        failure = e;
      }
      try {
        end_map();
      } catch (JsonError& e) {
        if (!failure) failure = e;
      }
    } else {
      throw invalid_type(name);
    }
    if (failure) throw fix(*failure);
    return std::move(*value);
  }

  static JsonError invalid_length(size_t n, const std::string& what) {
    return custom("invalid length " + std::to_string(n) + ", expected " + what);
  }
  static JsonError duplicate(const char* key) { return custom(std::string("duplicate field `") + key + "`"); }
  static JsonError missing(const char* key) { return custom(std::string("missing field `") + key + "`"); }

  // One field of the object form: a second occurrence of a key is refused before its value is read.
  template <class T, class Read>
  void take(std::optional<T>& slot, const char* key, Read read) {
    if (slot) throw duplicate(key);
    colon();
    slot = read();
  }

  App app() {
    return record<App>(
        "struct App",
        [&] {
          SeqState st;
          App a;
          const char* what = "struct App with 3 elements";
          if (!next_element(st)) throw invalid_length(0, what);
          a.name = string_value();
          if (!next_element(st)) throw invalid_length(1, what);
          a.path = string_value();
          if (!next_element(st)) throw invalid_length(2, what);
          a.version = string_value();
          return a;
        },
        [&] {
          MapState st;
          std::optional<std::string> name, path, version;
          while (auto key = next_key(st)) {
            if (*key == "name") {
              take(name, "name", [&] { return string_value(); });
            } else if (*key == "path") {
              take(path, "path", [&] { return string_value(); });
            } else if (*key == "version") {
              take(version, "version", [&] { return string_value(); });
            } else {
              colon();
              ignore_value();
            }
          }
          if (!name) throw missing("name");
          if (!path) throw missing("path");
          if (!version) throw missing("version");
          return App{std::move(*name), std::move(*path), std::move(*version)};
        });
  }

  std::vector<App> apps() {
    int p = ws();
    if (p < 0) throw peek_err("EOF while parsing a value");
    if (p != '[') throw invalid_type("a sequence");
    i_++;
    std::optional<JsonError> failure;
    std::vector<App> list;
    try {
      SeqState st;
      while (next_element(st)) list.push_back(app());
    } catch (JsonError& e) {
      failure = e;
    }
    try {
      end_seq();
    } catch (JsonError& e) {
      if (!failure) failure = e;
    }
    if (failure) throw fix(*failure);
    return list;
  }

  Credentials credentials() {
    return record<Credentials>(
        "struct Credentials",
        [&] {
          SeqState st;
          Credentials c;
          const char* what = "struct Credentials with 3 elements";
          if (!next_element(st)) throw invalid_length(0, what);
          c.access_token = string_value();
          if (!next_element(st)) throw invalid_length(1, what);
          c.id_token = string_value();
          if (!next_element(st)) throw invalid_length(2, what);
          c.expiry_time = u64_value();
          return c;
        },
        [&] {
          MapState st;
          std::optional<std::string> access, id;
          std::optional<std::uint64_t> expiry;
          while (auto key = next_key(st)) {
            if (*key == "access_token") {
              take(access, "access_token", [&] { return string_value(); });
            } else if (*key == "id_token") {
              take(id, "id_token", [&] { return string_value(); });
            } else if (*key == "expiry_time") {
              take(expiry, "expiry_time", [&] { return u64_value(); });
            } else {
              colon();
              ignore_value();
            }
          }
          if (!access) throw missing("access_token");
          if (!id) throw missing("id_token");
          if (!expiry) throw missing("expiry_time");
          return Credentials{std::move(*access), std::move(*id), *expiry};
        });
  }

  Configuration configuration() {
    return record<Configuration>(
        "struct Configuration",
        [&] {
          SeqState st;
          Configuration c;
          const char* what = "struct Configuration with 5 elements";
          if (!next_element(st)) throw invalid_length(0, what);
          c.apps = apps();
          if (!next_element(st)) throw invalid_length(1, what);
          c.data_path = string_value();
          if (!next_element(st)) throw invalid_length(2, what);
          c.environment = string_value();
          if (!next_element(st)) throw invalid_length(3, what);
          c.credentials = credentials();
          if (!next_element(st)) throw invalid_length(4, what);
          c.authtimeout = optional_i64_value();
          return c;
        },
        [&] {
          MapState st;
          std::optional<std::vector<App>> list;
          std::optional<std::string> data_path, environment;
          std::optional<Credentials> cred;
          std::optional<std::optional<std::int64_t>> authtimeout;
          while (auto key = next_key(st)) {
            if (*key == "apps") {
              take(list, "apps", [&] { return apps(); });
            } else if (*key == "data_path") {
              take(data_path, "data_path", [&] { return string_value(); });
            } else if (*key == "environment") {
              take(environment, "environment", [&] { return string_value(); });
            } else if (*key == "credentials") {
              take(cred, "credentials", [&] { return credentials(); });
            } else if (*key == "authtimeout") {
              take(authtimeout, "authtimeout", [&] { return optional_i64_value(); });
            } else {
              colon();
              ignore_value();
            }
          }
          if (!list) throw missing("apps");
          if (!data_path) throw missing("data_path");
          if (!environment) throw missing("environment");
          if (!cred) throw missing("credentials");
          Configuration c;
          c.apps = std::move(*list);
          c.data_path = std::move(*data_path);
          c.environment = std::move(*environment);
          c.credentials = std::move(*cred);
          c.authtimeout = authtimeout ? *authtimeout : std::nullopt;
          return c;
        });
  }
};

}  // namespace

vellora::Result<Configuration> parse_configuration(std::string_view text) {
  try {
    return Reader(text).run();
  } catch (const JsonError& e) {
    return vellora::Err(e.msg);
  }
}

}  // namespace vellora_launcher::cmd
