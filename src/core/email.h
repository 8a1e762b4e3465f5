#pragma once
#include <string_view>

namespace quorix {

// Whether the text is one e-mail address and nothing more: either
// "local@domain" alone or "Display Name <local@domain>". The local part is
// dot-separated words or a quoted string; the domain is dot-separated words
// or an address in square brackets; white space and (comments) may surround
// it. Several addresses ("a@x, b@y"), a named group, an empty local part or
// domain and any control character are refused. Non-ASCII text must be
// valid UTF-8.
bool validEmailAddress(std::string_view text);

}  // namespace quorix
