// The stand-in web server as the Wine test programs see it (tools/web-standin/harness.py).
#pragma once

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace quv::test {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A file of the harness's folder, reached through drive Z:.
inline std::string WebFile(std::string_view name) {
  return JoinPath("Z:" + Env("QUV_WEB_DIR"), name);
}

inline int WebPort(const char* name) {
  return std::atoi(Env(name).c_str());
}

// The harness's throw-away authority becomes a root of this Wine prefix (fresh per run), so
// that WinHTTP's certificate checks stay on and pass.
inline void TrustTestAuthority() {
  const std::string pem = ReadFile(WebFile("ca.pem")).value_or("");
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr))
    return;
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  const HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) return;
  CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                   reinterpret_cast<const BYTE*>(der.data()), size,
                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
}

}  // namespace quv::test
