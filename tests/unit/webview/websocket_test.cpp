// The DevTools port transport's readers: the browser's announcement, the WebSocket handshake and
// frames in both directions, whatever the reads' boundaries and whatever a peer claims.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "webview/cdp_internal.hpp"

namespace quv::webview::cdp_internal {
namespace {

using Event = FrameReader::Event;
using Kind = Event::Kind;
using namespace std::string_literals;

constexpr const char* kUuid = "0f3c9a52-7d1e-4b8a-9c6f-2e5d4a3b1c0d";

TEST(CdpActivePort, TheBrowsersFileWholeOrNothing) {
  const std::string path = "/devtools/browser/"s + kUuid;
  struct Case {
    const char* name;
    std::string text;
    std::optional<int> port;
  };
  // The port must be plain digits from 1 to 65535: a sign, a space or the nine digits of
  // "000009222" are refused even though the number would fit. The path must be the browser target
  // with a complete UUID, followed by at most one line end. It later goes into the request line of
  // the handshake, where a line break inside it would start a header of its own.
  const Case cases[] = {
      {"as written", "9222\n" + path, 9222},
      {"ended by a newline", "41233\n" + path + "\n", 41233},
      {"ended by CRLF", "1\n" + path + "\r\n", 1},
      {"highest port", "65535\n" + path, 65535},
      {"port 0", "0\n" + path, std::nullopt},
      {"port too high", "65536\n" + path, std::nullopt},
      {"port with sign", "+9222\n" + path, std::nullopt},
      {"port with space", " 9222\n" + path, std::nullopt},
      {"long digits", "000009222\n" + path, std::nullopt},
      {"no path yet", "9222\n", std::nullopt},
      {"first line only", "9222", std::nullopt},
      {"empty", "", std::nullopt},
      {"path cut short", "9222\n" + path.substr(0, path.size() - 1), std::nullopt},
      {"another target's path", "9222\n/devtools/page/"s + kUuid, std::nullopt},
      {"not a uuid", "9222\n/devtools/browser/0f3c9a52x7d1e-4b8a-9c6f-2e5d4a3b1c0d", std::nullopt},
      {"a third line", "9222\n" + path + "\nmore", std::nullopt},
      {"a request smuggled in the path", "9222\n" + path + " HTTP/1.1\r\nX: y", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ReadActivePort(c.text);
    // An assertion that stops the test, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.port.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->Port, *c.port) << c.name;
    EXPECT_EQ(got->Path, path) << c.name;
  }
}

// The example of RFC 6455, section 1.3.
constexpr const char* kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Base64 of the SHA-1 of the key followed by the protocol's fixed GUID: 20 bytes of digest make 28
// characters.
constexpr const char* kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

TEST(CdpHandshake, AcceptValueAndRequest) {
  EXPECT_EQ(WebSocketAccept(kKey), kAccept);
  const std::string request = HandshakeRequest(41233, "/devtools/browser/"s + kUuid, kKey);
  EXPECT_TRUE(request.starts_with("GET /devtools/browser/"s + kUuid + " HTTP/1.1\r\n"));
  // The leading line break makes the match start at the beginning of a header line, and the
  // trailing one makes the value end there.
  EXPECT_NE(request.find("\r\nHost: 127.0.0.1:41233\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nSec-WebSocket-Key: "s + kKey + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\n"));
}

// Builds a complete head whose last line break is the blank line that ends it. Each line given in
// extra must therefore bring its own line break, or it would run into that one.
std::string answer(std::string accept, std::string extra = "",
                   std::string status = "101 WebSocket Protocol Handshake") {
  return "HTTP/1.1 " + status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
         "Sec-WebSocket-Accept: " + accept + "\r\n" + extra + "\r\n";
}

TEST(CdpHandshake, OnlyTheUpgradeThisKeyAskedFor) {
  using State = Handshake::State;
  struct Case {
    const char* name;
    std::string received;
    State state;
  };
  // Header names and the upgrade token match in any case, Connection is a list, and spaces around
  // a value do not count. "1010" begins with 101 but is another status. The cut at 60 bytes falls
  // before the last letter of "websocket", so more must be read. A head over kMaxHandshakeBytes is
  // Bad even without its end; if it were Incomplete, a peer could keep the client buffering for
  // ever.
  const Case cases[] = {
      {"the browser's", answer(kAccept), State::Ok},
      {"names in another case",
       "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\n"
       "CONNECTION: keep-alive, Upgrade\r\nsec-websocket-accept:  "s +
           kAccept + " \r\n\r\n",
       State::Ok},
      {"another key's accept", answer(WebSocketAccept("AAAAAAAAAAAAAAAAAAAAAA==")), State::Bad},
      {"accept of the key itself", answer(kKey), State::Bad},
      {"two accepts", answer(kAccept, "Sec-WebSocket-Accept: "s + kAccept + "\r\n"), State::Bad},
      {"no accept", "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       State::Bad},
      {"not 101", answer(kAccept, "", "200 OK"), State::Bad},
      {"1010", answer(kAccept, "", "1010 Odd"), State::Bad},
      {"HTTP/1.0",
       "HTTP/1.0 101 X\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "s +
           kAccept + "\r\n\r\n",
       State::Bad},
      {"no upgrade",
       "HTTP/1.1 101 X\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "s + kAccept + "\r\n\r\n",
       State::Bad},
      {"upgrade to something else",
       "HTTP/1.1 101 X\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: "s +
           kAccept + "\r\n\r\n",
       State::Bad},
      {"an extension nobody offered",
       answer(kAccept, "Sec-WebSocket-Extensions: permessage-deflate\r\n"), State::Bad},
      {"a subprotocol nobody offered", answer(kAccept, "Sec-WebSocket-Protocol: chat\r\n"),
       State::Bad},
      {"a line without a name", answer(kAccept, ": x\r\n"), State::Bad},
      {"head not over", answer(kAccept).substr(0, 60), State::Incomplete},
      {"endless head", "HTTP/1.1 101 X\r\nX-Pad: " + std::string(kMaxHandshakeBytes, 'a'),
       State::Bad},
      {"over-long head", answer(kAccept, "X-Pad: " + std::string(kMaxHandshakeBytes, 'a') + "\r\n"),
       State::Bad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadHandshake(c.received, kKey).What, c.state) << c.name;
  }
}

TEST(CdpHandshake, FramesRightAfterTheHeadAreKept) {
  const std::string head = answer(kAccept);
  const std::string frame = "\x81\x02{}";
  const Handshake h = ReadHandshake(head + frame, kKey);
  ASSERT_EQ(h.What, Handshake::State::Ok) << h.Error;
  // Consumed covers the head alone. The four bytes of the frame behind it arrived in the same read
  // and have to go to the frame reader, or the first message would be lost.
  EXPECT_EQ(h.Consumed, head.size());
  // A head that arrives in pieces is whole only at its last byte.
  for (std::size_t cut = 0; cut < head.size(); ++cut)
    ASSERT_EQ(ReadHandshake(head.substr(0, cut), kKey).What, Handshake::State::Incomplete) << cut;
}

// A server frame: FIN as given, never masked, the shortest length form unless forced.
std::string serverFrame(std::uint8_t op, std::string_view payload, bool fin = true) {
  // The top bit is FIN and the low bits are the opcode: a text frame starts with 0x81, or with
  // 0x01 when more fragments follow.
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | op));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    f += '\x7E';
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += '\x7F';
    // Eight bytes, highest first: 70000 is 0x11170 and is written as 00 00 00 00 00 01 11 70.
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
  }
  return f + std::string(payload);
}

// Hands the bytes over in pieces of step, the last one shorter if they do not divide evenly, and
// joins the events of all the reads in order. step must not be 0, or the loop would never advance.
std::vector<Event> feedAll(FrameReader& r, std::string_view bytes, std::size_t step) {
  std::vector<Event> got;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (Event& e : r.Feed(bytes.substr(at, step))) got.push_back(std::move(e));
  }
  return got;
}

TEST(CdpFrameReader, MessagesWhateverTheReads) {
  // 300 is past the 125 bytes that fit the length byte, and 70000 is past the 65535 of the 16-bit
  // form, so the two reach both longer forms.
  const std::string mid(300, 'm'), big(70000, 'b');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Event> events;
  };
  // Text and binary both come out as Message. Fragments give one event when the last arrives, and
  // an empty one in the middle adds nothing. A ping between them is reported at once, hence before
  // the message it interrupts. What follows a close frame gives no event.
  const Case cases[] = {
      {"small text", serverFrame(1, R"({"id":1})"), {{Kind::Message, R"({"id":1})"}}},
      {"empty text", serverFrame(1, ""), {{Kind::Message, ""}}},
      {"16-bit length", serverFrame(1, mid), {{Kind::Message, mid}}},
      {"64-bit length", serverFrame(1, big), {{Kind::Message, big}}},
      {"binary", serverFrame(2, "\x00\x01"s), {{Kind::Message, "\x00\x01"s}}},
      {"two in a row",
       serverFrame(1, "a") + serverFrame(1, "b"),
       {{Kind::Message, "a"}, {Kind::Message, "b"}}},
      {"fragments",
       serverFrame(1, "ab", false) + serverFrame(0, "", false) + serverFrame(0, "cd"),
       {{Kind::Message, "abcd"}}},
      {"ping between fragments",
       serverFrame(1, "ab", false) + serverFrame(9, "p") + serverFrame(0, "cd"),
       {{Kind::Ping, "p"}, {Kind::Message, "abcd"}}},
      {"pong", serverFrame(10, "x"), {{Kind::Pong, "x"}}},
      {"close ends the reading",
       serverFrame(8, "\x03\xE8") + serverFrame(1, "after"),
       {{Kind::Close, "\x03\xE8"}}},
  };
  for (const Case& c : cases) {
    // The whole input at once, then single bytes, which split every header and length field, then
    // threes, which cut at shifting places, then 4096, which divides only the 70000-byte message.
    for (std::size_t step : {c.bytes.size(), std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      // A new reader for each run, since it carries unfinished frames and messages from one Feed
      // to the next.
      FrameReader r;
      EXPECT_EQ(feedAll(r, c.bytes, step), c.events) << c.name << ", reads of " << step;
    }
  }
}

TEST(CdpFrameReader, BrokenOrHostileFramesEndTheReading) {
  // Makes only the header, without a payload, so a refusal has to come from the announced length
  // itself and not after waiting for the bytes.
  auto withLength64 = [](std::uint64_t n) {
    std::string f = "\x81\x7F";
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>((n >> s) & 0xFF);
    return f;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The reader below is limited to 1000 bytes. The limit covers the joined message: two fragments
  // of 600 each fit, but their sum of 1200 does not. A length must use the shortest form, so 5 may
  // not be written in 16 or 64 bits. 0xC1 is 0x81 with a reserved bit set, which is meaningful
  // only to a negotiated extension. Control frames may be neither fragmented nor longer than 125
  // bytes, and opcodes 3 and 11 are unassigned.
  const Case cases[] = {
      {"length with the top bit", withLength64(1ull << 63)},
      {"length of 2^63 - 1", withLength64((1ull << 63) - 1)},
      {"past the limit", withLength64(1001)},
      {"fragments past the limit",
       serverFrame(1, std::string(600, 'a'), false) + serverFrame(0, std::string(600, 'a'))},
      {"64-bit form for a short one", withLength64(5) + "hello"},
      {"16-bit form for a short one", "\x81\x7E\x00\x05hello"s},
      {"masked by the server", "\x81\x82\x01\x02\x03\x04zz"s},
      {"reserved bit", "\xC1\x01x"s},
      {"continuation without a start", serverFrame(0, "x")},
      {"new text inside a message", serverFrame(1, "a", false) + serverFrame(1, "b")},
      {"fragmented ping", serverFrame(9, "p", false)},
      {"long ping", serverFrame(9, std::string(126, 'p'))},
      {"unknown opcode", serverFrame(3, "x")},
      {"unknown control opcode", serverFrame(11, "x")},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {c.bytes.size(), std::size_t{1}}) {
      FrameReader r(1000);
      auto got = feedAll(r, c.bytes, step);
      ASSERT_FALSE(got.empty()) << c.name;
      // Only the last event has to be the error.
      EXPECT_EQ(got.back().What, Kind::Error) << c.name;
      // Nothing more once broken.
      EXPECT_TRUE(r.Feed(serverFrame(1, "x")).empty()) << c.name;
    }
  }
  // Exactly at the limit is still a message.
  FrameReader r(1000);
  const std::string full(1000, 'f');
  // 1000 bytes pass where 1001 are refused above, so the limit itself is included.
  EXPECT_EQ(r.Feed(serverFrame(1, full)), (std::vector<Event>{{Kind::Message, full}}));
}

TEST(CdpFrameReader, AClaimedLengthIsNotTakenOnTrust) {
  // A frame claiming the whole limit holds only what arrived of it.
  FrameReader r(kMaxMessageBytes);
  std::string head = "\x81\x7F";
  for (int s = 56; s >= 0; s -= 8)
    head += static_cast<char>((std::uint64_t{kMaxMessageBytes} >> s) & 0xFF);
  // The claimed length equals the limit, so it is no error, and an empty result means the reader
  // is waiting for the rest. After the next Feed it has 65539 payload bytes and still waits, so
  // this test needs a kMaxMessageBytes above that.
  EXPECT_TRUE(r.Feed(head + "abc").empty());
  EXPECT_TRUE(r.Feed(std::string(1 << 16, 'x')).empty());
}

// The mask undone, as the browser reads a client frame.
std::string unmasked(std::string_view frame, std::size_t header) {
  // header counts the first byte and the length bytes; the four mask bytes follow it, then the
  // payload. With 126 bytes of payload the header is 4 long, the mask sits at 4 to 7 and the
  // payload starts at 8.
  std::string payload(frame.substr(header + 4));
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= frame[header + (i & 3)];
  return payload;
}

TEST(CdpClientFrame, MaskedWithTheShortestLength) {
  // A fixed mask makes every byte of the frame predictable.
  const std::array<std::uint8_t, 4> mask = {0x37, 0xFA, 0x21, 0x3D};
  struct Case {
    std::size_t size;
    std::string header;  // after the first byte, without the mask
  };
  // The sizes stand on both sides of each change of length form. The mask bit 0x80 is added to the
  // length byte: 125 gives FD, 126 gives FE with 00 7E behind it, and 65536 gives FF with eight
  // bytes behind it.
  const Case cases[] = {
      {0, "\x80"s},
      {125, "\xFD"s},
      {126, "\xFE\x00\x7E"s},
      {65535, "\xFE\xFF\xFF"s},
      {65536, "\xFF\x00\x00\x00\x00\x00\x01\x00\x00"s},
  };
  for (const Case& c : cases) {
    const std::string payload(c.size, 'q');
    const std::string frame = ClientFrame(Opcode::Text, payload, mask);
    // First byte, length bytes, mask and payload: for 126 bytes, 1 + 3 + 4 + 126 = 134. It stops
    // the test on a mismatch because the checks below cut the frame at these offsets.
    ASSERT_EQ(frame.size(), 1 + c.header.size() + 4 + c.size) << c.size;
    EXPECT_EQ(frame[0], '\x81') << c.size;
    EXPECT_EQ(frame.substr(1, c.header.size()), c.header) << c.size;
    EXPECT_EQ(frame.substr(1 + c.header.size(), 4), "\x37\xFA\x21\x3D") << c.size;
    EXPECT_EQ(unmasked(frame, 1 + c.header.size()), payload) << c.size;
  }
  const std::string pong = ClientFrame(Opcode::Pong, "p", mask);
  // 0x8A is FIN plus opcode 10. With a payload of one byte the header is just two bytes, which is
  // the offset given to unmasked.
  EXPECT_EQ(pong[0], '\x8A');
  EXPECT_EQ(unmasked(pong, 2), "p");
}

}  // namespace
}  // namespace quv::webview::cdp_internal
