#include "win/file_owners_win.hpp"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.hpp"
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

// A handle on the object itself, a link or junction never followed; sharing as asked (a program
// about to start is held against writing and deleting).
UniqueFile openNoFollow(const std::filesystem::path& p, bool folder, DWORD share) {
  DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
  if (folder) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  return UniqueFile(CreateFileW(p.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES |
                                               (folder ? 0 : GENERIC_READ),
                                share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The object the handle names is what it should be (a folder or a plain file, never a link)
// and belongs to a trusted owner.
bool trustedHandle(HANDLE h, bool folder) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
  if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const UniqueLocal owned(descriptor);
  return TrustedOwner(owner);
}

// A local absolute path ("C:\..."), split; nothing for any other form (network, device,
// relative, "..").
std::optional<std::filesystem::path> localAbsolute(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  const std::filesystem::path p = PathFromUtf8(path);
  const std::wstring root = p.root_name().wstring();
  if (root.size() != 2 || root[1] != L':' || !p.has_root_directory()) return std::nullopt;
  const std::filesystem::path relative = p.relative_path();
  for (const auto& part : relative)
    if (part == L".." || part == L".") return std::nullopt;
  return p;
}

}  // namespace

UniqueFile OpenTrusted(const std::string& path, DWORD share) {
  const auto p = localAbsolute(path);
  if (!p || !p->has_filename()) return UniqueFile();
  // Every folder from the drive's root down: another user who owns one of them (or put a link
  // there) could swap what lies below between our look and our use.
  std::filesystem::path folder = p->root_path();
  const std::filesystem::path relative = p->relative_path();
  const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
  for (std::size_t i = 0;; ++i) {
    const UniqueFile f =
        openNoFollow(folder, true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!f || !trustedHandle(f.get(), true)) return UniqueFile();
    if (i + 1 >= parts.size()) break;
    folder /= parts[i];
  }
  UniqueFile file = openNoFollow(*p, false, share);
  if (!file || !trustedHandle(file.get(), false)) return UniqueFile();
  return file;
}

bool WinFileOwners::Trusted(const std::string& path) {
  return static_cast<bool>(OpenTrusted(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
}

std::optional<std::string> WinFileOwners::ReadTrusted(const std::string& path, std::size_t limit) {
  // Read through the handle whose owner was checked: what is read is that file, whatever is done
  // to the name meanwhile, so the launcher that owns it may keep writing it.
  const UniqueFile file = OpenTrusted(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!file) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<unsigned long long>(size.QuadPart) > limit)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
    if (!::ReadFile(file.get(), bytes.data() + got, want, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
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
