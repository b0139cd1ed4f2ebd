// The forms a secret could take in a file that holds it unprotected, for tests that look for it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace quv::test {

// Every way the text could sit in a file unprotected.
inline std::vector<std::pair<std::string, std::string>> PlainForms(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> forms;
  forms.emplace_back("UTF-8", std::string(text));
  std::string utf16;
  for (const char16_t c : Utf8ToUtf16(text)) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  forms.emplace_back("UTF-16LE", utf16);
  forms.emplace_back("URL-encoded", UrlEscape(text, UrlPart::QueryComponent));
  std::string hex;
  for (const unsigned char c : text) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  forms.emplace_back("hex", hex);
  // Base64 of the text at each of the three alignments inside a longer encoded run: the groups
  // that mix in neighbouring bytes are left out.
  for (const Base64Kind kind : {Base64Kind::RawStd, Base64Kind::RawUrl}) {
    for (std::size_t shift = 0; shift < 3; ++shift) {
      const std::string encoded = Base64Encode(std::string(shift, '\0') + std::string(text), kind);
      const std::size_t from = shift == 0 ? 0 : 4;
      forms.emplace_back("base64/" + std::to_string(shift),
                         encoded.substr(from, encoded.size() - from - 4));
    }
  }
  return forms;
}

}  // namespace quv::test
