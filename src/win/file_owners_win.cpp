/*
 * Judges a file by the account that owns it. The path leads to a security descriptor, the
 * descriptor to an owner SID, and that SID is compared with a short list of accounts. A failed
 * lookup counts as no match, so an error never yields true by itself.
 */
#include "win/file_owners_win.hpp"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <memory>

#include "win/handle.hpp"
#include "win/wide.hpp"

namespace quv::win {

namespace {

// NT SERVICE\TrustedInstaller, the owner of the system's own files.
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool wellKnown(PSID owner, WELL_KNOWN_SID_TYPE type) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  return CreateWellKnownSid(type, nullptr, sid, &size) && EqualSid(owner, sid);
}

bool trustedInstaller(PSID owner) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstaller, &sid)) return false;
  const UniqueLocal owned(sid);
  return EqualSid(owner, sid);
}

bool currentUser(PSID owner) {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD size = 0;
  // This call is expected to fail: it only reports the buffer size, since TOKEN_USER is followed
  // by a SID of variable length.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  const auto buffer = std::make_unique<BYTE[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return false;
  return EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(buffer.get())->User.Sid);
}

}  // namespace

bool WinFileOwners::Trusted(const std::string& path) {
  // c_str() would end at an embedded NUL, and the owner of a different, shorter path would be
  // answered for.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // The owner of what the path leads to: a link is followed, as starting the program would.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                            &owner, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // The owner SID points into this descriptor, so the memory must stay allocated until
  // TrustedOwner has returned.
  const UniqueLocal owned(descriptor);
  return TrustedOwner(owner);
}

bool TrustedOwner(PSID owner) {
  // A descriptor may carry no owner, and EqualSid is defined only for valid SIDs.
  if (!owner || !IsValidSid(owner)) return false;
  return wellKnown(owner, WinBuiltinAdministratorsSid) || wellKnown(owner, WinLocalSystemSid) ||
         trustedInstaller(owner) || currentUser(owner);
}

WinFileOwners& SystemFileOwners() {
  static WinFileOwners owners;
  return owners;
}

}  // namespace quv::win
