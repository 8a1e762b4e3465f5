#pragma once
#include <string_view>

namespace quorix {

// Whether the text is exactly one Internet message address: an addr-spec
// ("local@domain", the local part a dot-atom or a quoted string, the domain a
// dot-atom or a [literal]) or a mailbox with a display name and the addr-spec
// in angle brackets, with optional white space and comments around it. A list
// ("a@x, b@y"), a group, an empty local part or domain and any control
// character are refused. Non-ASCII text must be valid UTF-8.
bool validEmailAddress(std::string_view text);

}  // namespace quorix
