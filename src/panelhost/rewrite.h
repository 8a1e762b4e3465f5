#pragma once
#include <string>

namespace quorix::panelhost {

// A RE2 rewrite text that puts `s` in literally.
inline std::string literalRewrite(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace quorix::panelhost
