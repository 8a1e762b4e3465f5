#include "core/email.h"

#include <cstring>

#include "core/utf8.h"

namespace quorix {

namespace {

bool isAtext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// A recursive-descent reader over the text; every rule either consumes its
// production and answers true, or answers false (callers that try another
// production put the position back themselves).
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool mailbox() {
    if (!cfws()) return false;
    size_t start = i_;
    if (addrSpec() && atEnd()) return true;
    i_ = start;
    if (!peek('<') && !phrase()) return false;
    return eat('<') && addrSpec() && eat('>') && atEnd();
  }

 private:
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) { return peek(c) ? (i_++, true) : false; }
  bool atEnd() { return cfws() && i_ == s_.size(); }

  // White space and (possibly nested) comments; false on an unclosed one.
  bool cfws() {
    for (;;) {
      while (peek(' ') || peek('\t')) i_++;
      if (!peek('(')) return true;
      int depth = 0;
      do {
        if (i_ >= s_.size()) return false;
        char c = s_[i_++];
        if (c == '\\' && i_ < s_.size())
          i_++;
        else if (c == '(')
          depth++;
        else if (c == ')')
          depth--;
      } while (depth > 0);
    }
  }

  // 1*atext; with `dots`, the obsolete phrase form "John Q. Public" too.
  bool atom(bool dots) {
    size_t start = i_;
    while (i_ < s_.size() && (isAtext(s_[i_]) || (dots && s_[i_] == '.'))) i_++;
    return i_ > start;
  }
  bool dotAtom() {
    if (!atom(false)) return false;
    while (eat('.'))
      if (!atom(false)) return false;
    return true;
  }
  // An empty "" is a valid display name but never a usable local part.
  bool quotedString(bool mayBeEmpty) {
    if (!eat('"')) return false;
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' && ++i_ >= s_.size()) return false;
      i_++;
    }
    return (mayBeEmpty || i_ > start) && eat('"');
  }
  bool word() { return peek('"') ? quotedString(true) : atom(true); }
  bool phrase() {
    if (!word()) return false;
    while (cfws() && word()) {
    }
    return cfws();
  }
  bool domainLiteral() {
    if (!eat('[')) return false;
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] > ' ' && s_[i_] != ']' && s_[i_] != '[' && s_[i_] != '\\' &&
           static_cast<unsigned char>(s_[i_]) < 0x80)
      i_++;
    return i_ > start && eat(']');
  }
  bool addrSpec() {
    bool local = peek('"') ? quotedString(false) : dotAtom();
    return local && eat('@') && (peek('[') ? domainLiteral() : dotAtom());
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Control characters (CR and LF included: the address may end up in a mail
// header) and invalid UTF-8 are refused before any grammar applies.
bool cleanText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    if (c < 0x80) {
      i++;
      continue;
    }
    char32_t cp;
    size_t n = utf8::decode(s, i, &cp);
    if (n == 0 || cp < 0xa0) return false;
    i += n;
  }
  return true;
}

}  // namespace

bool validEmailAddress(std::string_view text) {
  return cleanText(text) && Reader(text).mailbox();
}

}  // namespace quorix
