/*
 * Writes JSON text by hand rather than with the library's dump, so the bytes of envelopes and
 * result rows stay fixed. writeValue recurses over values of either nlohmann map type and indents
 * two spaces per level. It passes escapeHtml down to every string, but rowOrder only to the object
 * it starts on: each nested call gets rowOrder off. writeString does the escaping for keys and
 * values alike, and writeNumber chooses between fixed and scientific notation.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace quorix::json {
namespace {

void indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<size_t>(level) * 2, ' ');
}

// Zero and magnitudes from 1e-6 up to below 1e21 use fixed notation, the rest scientific. to_chars
// with a format but no precision gives the shortest text that reads back to the same double, so
// 0.5 stays 0.5 and 1e21 becomes 1e+21.
void writeNumber(std::string& out, double v) {
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
    return;
  }
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  // 1e-07 reads better as 1e-7.
  auto e = s.find('e');
  // Drops one leading zero of a two-digit exponent: 1e-07 becomes 1e-7, while 1e+21 and 1e-100
  // stay as they are.
  if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
  out += s;
}

template <class J>
std::vector<typename J::const_iterator> keysInOrder(const J& obj, bool rowOrder) {
  std::vector<typename J::const_iterator> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it);
  if (!rowOrder) return keys;
  auto rank = [](const std::string& k) {
    if (k == "id") return 0;
    if (k == "state") return 2;
    if (k == "created_at") return 3;
    if (k == "updated_at") return 4;
    return 1;
  };
  // Ranks id 0, any other key 1, then state, created_at and updated_at; only rank 1 holds several
  // keys, and those compare by name. For example {state, name, id, age} comes out as id, age,
  // name, state.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    int ra = rank(a.key()), rb = rank(b.key());
    if (ra != rb) return ra < rb;
    return ra == 1 && a.key() < b.key();
  });
  return keys;
}

template <class J>
void writeValue(std::string& out, const J& v, int level, Style style) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    // A discarded value has no JSON text, so it is written as null, like binary below.
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      // Integers go through to_string, so large ones are written exactly and never rounded through
      // a double.
      out += std::to_string(v.template get<long long>());
      return;
    case T::number_unsigned:
      out += std::to_string(v.template get<unsigned long long>());
      return;
    case T::number_float:
      writeNumber(out, v.template get<double>());
      return;
    case T::string:
      writeString(out, v.template get_ref<const std::string&>(), style.escapeHtml);
      return;
    case T::binary:
      out += "null";
      return;
    case T::array: {
      // An empty array or object stays on one line, with nothing between the brackets.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        indent(out, level + 1);
        // Items are written with rowOrder off, so a map inside a row keeps its own order.
        writeValue(out, item, level + 1, Style{style.escapeHtml, false});
      }
      indent(out, level);
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& it : keysInOrder(v, style.rowOrder)) {
        if (!first) out += ',';
        first = false;
        indent(out, level + 1);
        // Keys are escaped exactly as string values are, HTML characters included.
        writeString(out, it.key(), style.escapeHtml);
        out += ": ";
        writeValue(out, it.value(), level + 1, Style{style.escapeHtml, false});
      }
      indent(out, level);
      out += '}';
      return;
    }
  }
}

}  // namespace

void writeString(std::string& out, std::string_view s, bool escapeHtml) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || (escapeHtml && (c == '<' || c == '>' || c == '&'))) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    char32_t cp;
    size_t len = utf8::decode(s, i, &cp);
    // A byte that starts no valid sequence becomes U+FFFD, and only that one byte is skipped, so
    // decoding starts again at the next byte.
    if (len == 0) {
      out += "\\ufffd";
      i++;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

void write(std::string& out, const nlohmann::json& value, int level, Style style) {
  writeValue(out, value, level, style);
}

void write(std::string& out, const nlohmann::ordered_json& value, int level, Style style) {
  writeValue(out, value, level, style);
}

std::string quoted(std::string_view s) {
  std::string out;
  writeString(out, s, false);
  return out;
}

}  // namespace quorix::json
