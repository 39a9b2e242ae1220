// The address markers the pager handles itself ("##webid=", "##guest", "##host" and the anchors
// the world lookup reads). A marker counts only when it is complete: followed by '#' or by the end
// of the text. Used by VornPager::OpenUrl and its tests.
#pragma once

#include <cstddef>
#include <string>

// The length of a web id after "##webid=".
inline constexpr size_t kWebIdLength = 48;

// The position of the first complete occurrence of the marker in text, or npos.
size_t FindCompleteMarker(const std::string& text, const char* marker);
// Removes that occurrence (and nothing when there is none); true when one was removed.
bool RemoveCompleteMarker(std::string* text, const char* marker);
// The web id of the first "##webid=" followed by exactly kWebIdLength characters up to the next
// '#' or the end, with the marker's position in *at; "" when there is none.
std::string FindWebId(const std::string& rest, size_t* at);
