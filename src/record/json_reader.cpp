// JSON text into a JsonValue tree: a recursive descent over the grammar,
// with a bound on the nesting so that no input exhausts the stack.
#include "record/json_reader.h"

#include <cstdint>

#include "core/diagnostics.h"

namespace lumasift {

namespace {

// Counts open containers. The outermost value is at depth 0, so 200 nested arrays are read and the
// 201st opening bracket is a fault.
constexpr int kMaxDepth = 200;

// All methods share the cursor at_. Each starts at the first character of its piece and leaves at_
// just past the last; on bad input it calls fault(), which does not return, so no caller checks
// for failure. Both views are borrowed and must outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, std::string_view what) : text_(text), what_(what) {}

  JsonValue document() {
    JsonValue v = value(0);
    skip_space();
    // Only white space may follow the value. For "{} x" at_ is 3 here, and the message names byte
    // 4.
    if (at_ < text_.size()) fault("text after the value");
    return v;
  }

 private:
  [[noreturn]] void fault(const char* what) const {
    // At the end of the text this message replaces the specific one, so "[1" is reported as ending
    // too early and not as a missing ','.
    if (at_ >= text_.size()) fail(ErrorCode::bad_input, std::string(what_) + " is not JSON: it ends too early");
    fail(ErrorCode::bad_input,
         std::string(what_) + " is not JSON: " + what + " at byte " + std::to_string(at_ + 1));
  }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // The end of the text reads as '\0', which no branch of the grammar accepts, so callers need no
  // bounds check.
  [[nodiscard]] char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void literal(std::string_view word) {
    // substr() shortens itself at the end of the text, so a cut-off "tru" simply compares unequal.
    if (text_.substr(at_, word.size()) != word) fault("an unknown word");
    at_ += word.size();
  }

  JsonValue value(int depth) {
    skip_space();
    // The branch for null sets no kind, so the default kind of a JsonValue has to stand for null.
    JsonValue v;
    const char c = peek();
    if (c == '{' || c == '[') {
      if (depth == kMaxDepth) fault("nesting too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::string;
      v.text = string();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = JsonValue::Kind::number;
      // The digits are kept as text, which loses no precision and leaves the choice of numeric
      // type to the user of the tree.
      v.text = number();
    } else if (c == 't' || c == 'f') {
      v.kind = JsonValue::Kind::boolean;
      v.flag = c == 't';
      literal(c == 't' ? "true" : "false");
    } else if (c == 'n') {
      literal("null");
    } else {
      fault("an unexpected character");
    }
    return v;
  }

  JsonValue object(int depth) {
    JsonValue v;
    v.kind = JsonValue::Kind::object;
    ++at_;  // '{'
    skip_space();
    if (take('}')) return v;
    for (;;) {
      skip_space();
      if (peek() != '"') fault("a member without a quoted name");
      // names and items grow in step, so names[k] belongs to items[k]; member() depends on this.
      // Repeated names are all kept.
      v.names.push_back(string());
      skip_space();
      if (!take(':')) fault("a member name without ':'");
      v.items.push_back(value(depth));
      skip_space();
      if (take('}')) return v;
      // After a ',' the loop insists on another quoted name, so {"a":1,} is refused.
      if (!take(',')) fault("a member not followed by ',' or '}'");
    }
  }

  JsonValue array(int depth) {
    JsonValue v;
    v.kind = JsonValue::Kind::array;
    ++at_;  // '['
    skip_space();
    if (take(']')) return v;
    for (;;) {
      v.items.push_back(value(depth));
      skip_space();
      if (take(']')) return v;
      if (!take(',')) fault("an item not followed by ',' or ']'");
    }
  }

  std::string number() {
    const size_t start = at_;
    const auto digits = [&] {
      const size_t from = at_;
      while (peek() >= '0' && peek() <= '9') ++at_;
      return at_ > from;
    };
    take('-');
    // A zero must stand alone before the point or exponent: "0" and "-0.5" pass, "01" does not.
    if (take('0')) {
      if (peek() >= '0' && peek() <= '9') fault("a number with a leading zero");
    } else if (!digits()) {
      fault("a number without digits");
    }
    if (take('.') && !digits()) fault("a number without digits after '.'");
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) fault("a number without digits in its exponent");
    }
    return std::string(text_.substr(start, at_ - start));
  }

  uint32_t hex4() {
    uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = peek();
      uint32_t d = 0;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        fault("a \\u escape without four hexadecimal digits");
      }
      // Each digit shifts the earlier ones up by four bits: "00e9" ends as 0xE9.
      code = code << 4 | d;
      ++at_;
    }
    return code;
  }

  // The length follows from the size of the code. 0xE9 takes two bytes: 0xC0 | 3 is 0xC3, and 0x80
  // | 0x29 is 0xA9.
  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A surrogate that is not half of a pair becomes U+FFFD.
  uint32_t escaped_code() {
    const uint32_t code = hex4();
    if (code < 0xD800 || code > 0xDFFF) return code;
    if (code >= 0xDC00 || text_.substr(at_, 2) != "\\u") return 0xFFFD;
    const size_t back = at_;
    at_ += 2;
    const uint32_t low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) {
      at_ = back;
      return 0xFFFD;
    }
    // Each half carries ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200, or U+1F600.
    return 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }

  std::string string() {
    ++at_;  // '"'
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) fault("a string without its closing '\"'");
      const char c = text_[at_++];
      if (c == '"') return out;
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        --at_;
        fault("a control character in a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = peek();
      ++at_;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          append_utf8(out, escaped_code());
          break;
        default:
          // Steps back so that the fault names the escape character, or sees the end of the text
          // if the backslash came last.
          --at_;
          fault("an unknown escape in a string");
      }
    }
  }

  std::string_view text_;
  std::string_view what_;
  size_t at_ = 0;
};

}  // namespace

// The search runs to the end, so the last of several equal names wins: {"a":1,"a":2} gives 2. The
// pointer leads into items and lasts only while those stay unchanged; it is null if the name is
// absent.
const JsonValue* JsonValue::member(std::string_view name) const noexcept {
  const JsonValue* found = nullptr;
  for (size_t k = 0; k < names.size(); ++k) {
    if (names[k] == name) found = &items[k];
  }
  return found;
}

JsonValue parse_json(std::string_view text, std::string_view what) { return Reader(text, what).document(); }

}  // namespace lumasift
