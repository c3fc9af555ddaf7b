// Tokenising of the query text: NextAttr cuts the next name=value parameter
// off a blank-separated text, StripQuotes drops the double quotes around a
// value. Used by TWebClient::ParseQuery and by the query fuzz target.
//
// Only the blank (character 32) separates parameters; a double-quoted part
// may hold blanks. Nothing is decoded (no percent escapes, no "+").
#pragma once

#include <string>

// Cuts the next parameter off `rest`. Returns true when a parameter with a
// non-empty name was taken; `name` and `value` are emptied first.
bool NextAttr(std::string& rest, std::string& name, std::string& value);

// Drops one double quote at the end, then one at the start, when present.
void StripQuotes(std::string& text);
