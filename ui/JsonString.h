#pragma once
#include <string>

// `text` as a JSON string, quotes included, exactly as nlohmann::json's dump writes
// it with error_handler_t::replace and without ensure_ascii: ", \ and the control
// characters escaped (\b \t \n \f \r, the others as \u00xx), well-formed UTF-8 and
// DEL kept as they are, each ill-formed sequence replaced by one U+FFFD. The history's
// records are written with this, so the window carries no JSON library for them.
std::string JsonQuoted(const std::string& text);
