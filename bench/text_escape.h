// Bytes from a module (section, export and import names, version strings, the gauge name, messages
// that quote them) made safe to print and to put into JSON.
//
// The rule, the same for text and JSON output: printable UTF-8 stays as it is; every other byte is
// written as the four characters \xHH (two lower-case hex digits). "Every other byte" is each byte
// that is not part of a well-formed UTF-8 sequence (overlong forms, surrogates and code points past
// U+10FFFF included) and each byte of a control or invisible character: U+0000 to U+001F (tab and
// line breaks too), U+007F to U+009F, U+200B to U+200F, U+2028 to U+202E, U+2060 to U+206F and
// U+FEFF. The result is valid UTF-8, holds no line break, and cannot move a terminal's cursor or
// change its colours. Escaping is idempotent: escaped text passes through unchanged, so a report
// may be escaped where it is made and again where it is printed. A backslash stays a backslash.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bench {

std::string escape_text(std::string_view bytes);

// Every string value and every key of `doc`, escaped in place: the document dumps without error.
template <class Json>
void escape_strings(Json& doc) {
  if (doc.is_string()) {
    doc = escape_text(doc.template get_ref<const std::string&>());
  } else if (doc.is_array()) {
    for (Json& item : doc) escape_strings(item);
  } else if (doc.is_object()) {
    bool keys_clean = true;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (escape_text(it.key()) != it.key()) keys_clean = false;
      escape_strings(it.value());
    }
    if (!keys_clean) {
      Json rebuilt = Json::object();
      for (auto it = doc.begin(); it != doc.end(); ++it) rebuilt[escape_text(it.key())] = std::move(it.value());
      doc = std::move(rebuilt);
    }
  }
}

}  // namespace bench
