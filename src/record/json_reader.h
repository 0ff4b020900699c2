// A reader of JSON text (RFC 8259) into a small tree, for the run report
// that a restore checks against: objects, arrays, strings (escapes decoded
// to UTF-8), numbers kept as their text, true, false and null.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumasift {

struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool flag = false;   // a boolean's value
  std::string text;    // a string's content, or a number as written
  std::vector<JsonValue> items;     // an array's items, or an object's member values
  std::vector<std::string> names;   // an object's member names, in order, one per item

  // An object's member of that name (the last where it repeats), or null.
  [[nodiscard]] const JsonValue* member(std::string_view name) const noexcept;
};

// Fails with "<what> is not JSON: <the fault> at byte N" (counted from 1)
// or "<what> is not JSON: it ends too early"; text nested deeper than 200
// arrays and objects is refused so.
[[nodiscard]] JsonValue parse_json(std::string_view text, std::string_view what);

}  // namespace lumasift
