// Text helpers: UTF-8 inside the program, UTF-16 only at the Win32 boundary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quv {

// Decodes one code point at text[pos]; advances pos past it. An invalid or truncated
// sequence yields U+FFFD and advances by one byte.
char32_t DecodeRune(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t rune);

bool ValidUtf8(std::string_view text);
// Every invalid byte becomes U+FFFD; valid text is returned unchanged.
std::string ToValidUtf8(std::string_view text);

std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// False when the text holds an unpaired surrogate: it has no UTF-8 form.
bool ValidUtf16(std::u16string_view text);

// Unicode white space: ASCII \t \n \v \f \r and space, U+0085, U+00A0 and the Zs/Zl/Zp characters.
bool IsSpace(char32_t rune);
std::string_view TrimSpace(std::string_view text);

std::string AsciiLower(std::string_view text);

// A host name as a person may safely read it in a question: bidirectional controls, invisible
// and control characters taken out (they make one host read like another), ASCII letters in
// lower case, and every label that is not ASCII in its ASCII form ("xn--" and its punycode).
std::string HostForPeople(std::string_view host);
// Equal when ASCII letters are compared without their case; other bytes must be equal.
bool EqualFold(std::string_view a, std::string_view b);
bool ContainsFold(std::string_view haystack, std::string_view lowerNeedle);

// A double-quoted literal with C-style escapes: \" \\ \a \b \f \n \r \t \v, \xNN for other
// control bytes and invalid UTF-8, \uNNNN / \UNNNNNNNN for non-printable code points.
std::string Quote(std::string_view text);

// One argument of a Windows command line, quoted so that the C runtime's and
// CommandLineToArgvW's splitting give it back whole and unchanged: it can never add an argument
// of its own. Plain words stay as they are. (Not for the program name, which splits by quotes
// only.)
std::string WindowsArg(std::string_view arg);

std::string HexLower(const void* data, std::size_t size);

}  // namespace quv
