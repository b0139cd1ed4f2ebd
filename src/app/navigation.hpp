// Which addresses are the cinema's and which of its pages the program opens by itself: the
// rules the cinema window keeps to, and that the command line and the updater use as well.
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
// A cinema page without its fragment when the window may reopen it: not a player page, not the
// sign-in, not a page about the apps; else empty.
std::string rememberable(std::string_view url);
// The account sign-in pages that may open inside the cinema window.
bool isMailLogin(std::string_view url);
// The primary host's home page.
std::string cinemaHome();
// A cinema page the window may show (a cinema URL outside the pages about the apps).
bool isCinemaPage(std::string_view url);

// What the cinema window does with a top-level navigation.
enum class Navigation {
  Allow,    // about:, data:, blob:, the sign-in pages
  Cinema,   // a cinema page: allowed and recorded
  Retry,    // the error page's retry link
  Outside,  // another scheme: cancelled, offered to the outside-link rules
  Browser,  // anything else: cancelled, opened in the default browser
};
Navigation navigationFor(std::string_view url);

// Where a page's new-window request goes.
enum class NewWindow { Cinema, Browser, Outside };
NewWindow newWindowFor(std::string_view url);

// The schemes a page may hand to another program; every other scheme is refused.
// The lower-cased scheme of a URL (empty when there is none).
std::string schemeOf(std::string_view url);
bool outsideAllowed(std::string_view scheme);

// The page a command-line argument asks for: a cinema URL as it is, or a "quv://" page link on
// the primary host; empty for anything else.
std::string pageFor(std::string_view arg);

// The question to ask before a setup link from outside (a command line, a web page) is taken,
// or "" when none is needed. A link to servers that are not the service's own is always asked
// about, whether it would replace the setup or be the first; one from a page (any page can put
// one in the cinema's address) also when it is the service's own and would replace the setup.
// It names every distinct server (three, then how many more), each host as a person may
// safely read it.
std::string SetupQuestion(std::string_view link, bool replaces, bool fromPage);

}  // namespace quv
