// Which addresses are the cinema's and which of its pages the program opens by itself.
#pragma once

#include <string>
#include <string_view>

namespace quv {

// "https://" + host in the URL's own letter case when the URL is the cinema's (https, one of its
// two exact hosts, nothing but "/" or the end after the host); else empty.
std::string cinemaPrefix(std::string_view url);
// The first path segment of a cinema URL, lower-cased; empty for the home page and for other URLs.
std::string firstSegment(std::string_view url);
// The site's pages about its apps: never shown in the window, never opened from outside.
bool isNonPageSection(std::string_view segment);
// The page a command-line argument asks for: a cinema URL as it is, or a "quv://" page link on
// the primary host; empty for anything else.
std::string pageFor(std::string_view arg);

}  // namespace quv
