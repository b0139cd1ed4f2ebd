// secret_probe write|read DIR NAME: the DPAPI secret store driven from outside, so that a test
// script can protect a secret as one Windows user and read it as another. write takes the text
// from standard input; read prints the text's SHA-256 (exit 0), or exits 1 when nothing is found.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "base/crypto.hpp"
#include "win/secrets_win.hpp"
#include "win/wide.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::string op = quv::win::Narrow(argv[1]);
  auto secrets = quv::win::NewDpapiSecrets(quv::win::Narrow(argv[2]));
  const std::string name = quv::win::Narrow(argv[3]);
  if (op == "write") {
    const std::string text(std::istreambuf_iterator<char>(std::cin), {});
    const auto wrote = secrets->Write(name, text);
    if (!wrote) std::fprintf(stderr, "%s\n", wrote.error().c_str());
    return wrote ? 0 : 1;
  }
  if (op == "read") {
    const auto text = secrets->Read(name);
    if (!text) return 1;
    std::printf("%s\n", quv::Sha256Hex(*text).c_str());
    return 0;
  }
  return 2;
}
