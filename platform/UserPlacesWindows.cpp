#include "UserPlaces.h"

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <vector>

#include "WindowsText.h"

namespace platform {
namespace {

// Security descriptors and strings that the system allocates for the caller.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The security identifier of the user the process runs as, in `buffer`; null when unknown.
PSID CurrentUserSid(std::vector<unsigned char>& buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.resize(size);
  const bool read = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  const std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return Utf8FromWide(text);
}

// What is wrong with the folder at `path` for this user, leaving a link alone or not; empty when
// nothing.
std::string FolderProblem(const std::wstring& path, bool refuseLink) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemErrorText(GetLastError());
  if (refuseLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return "a symbolic link, not a directory";
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return SystemErrorText(ERROR_DIRECTORY);

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return SystemErrorText(error);
  const std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
  std::vector<unsigned char> buffer;
  const PSID user = CurrentUserSid(buffer);
  if (user == nullptr) return SystemErrorText(GetLastError());
  if (!EqualSid(owner, user)) {
    return "belongs to user " + SidText(owner) + ", not to this user (" + SidText(user) + ")";
  }
  return {};
}

}  // namespace

std::string AccountHomeDirectory() {
  wchar_t* path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path);
  std::string home = SUCCEEDED(result) && path != nullptr ? Utf8FromWide(path) : std::string();
  CoTaskMemFree(path);
  return home;
}

std::string CurrentUserIdText() {
  std::vector<unsigned char> buffer;
  return SidText(CurrentUserSid(buffer));
}

// Who else may write is a matter of the folder's access list, which a folder of the user's
// profile inherits private; its owner is what is checked.
std::string SessionFolderProblem(const std::string& path) {
  return FolderProblem(WideFromUtf8(path), false);
}

std::string OwnPrivateFolderProblem(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  std::vector<unsigned char> buffer;
  const std::string user = SidText(CurrentUserSid(buffer));
  if (user.empty()) return SystemErrorText(GetLastError());
  // Protected from inheritance; full control for the user alone, passed on to what is made in it.
  const std::wstring rules = L"D:P(A;OICI;FA;;;" + WideFromUtf8(user) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return SystemErrorText(GetLastError());
  }
  const std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  if (!CreateDirectoryW(wide.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return SystemErrorText(GetLastError());
  }
  return FolderProblem(wide, true);
}

std::string FileCreationProblem(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return SystemErrorText(GetLastError());
  CloseHandle(file);
  return {};
}

UserDataCustom SystemUserDataCustom() {
  return UserDataCustom::LocalAppData;
}

}  // namespace platform
