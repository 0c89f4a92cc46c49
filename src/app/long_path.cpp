#include "app/long_path.h"

#include <cstddef>
#include <vector>

namespace {

constexpr std::size_t kMaxPath = 260;  // MAX_PATH: the zero included

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A server's or a share's name: not empty, and not "." or "..".
bool IsName(const std::wstring& part) { return !part.empty() && part != L"." && part != L".."; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "\\?\..." and "\\.\...": the caller chose its form already.
bool HasDevicePrefix(const std::wstring& path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
         IsSeparator(path[3]);
}

// The parts between separators from `start` on, with empty parts and "." dropped and each
// ".." taking away the part before it (never more than there are: a root has no parent).
std::vector<std::wstring> Parts(const std::wstring& path, std::size_t start) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (std::size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) {
      part += path[i];
      continue;
    }
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    part.clear();
  }
  return parts;
}

std::wstring Joined(std::wstring root, const std::vector<std::wstring>& parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) root += L'\\';
    root += parts[i];
  }
  return root;
}

}  // namespace

std::wstring LongPathForm(const std::wstring& path) {
  if (path.size() < kMaxPath || HasDevicePrefix(path)) return path;
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
    return Joined(std::wstring(L"\\\\?\\") + path[0] + L":\\", Parts(path, 3));
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\...: server and share are the root, which ".." does not leave.
    std::size_t serverEnd = 2;
    while (serverEnd < path.size() && !IsSeparator(path[serverEnd])) ++serverEnd;
    std::size_t shareEnd = serverEnd + 1;
    while (shareEnd < path.size() && !IsSeparator(path[shareEnd])) ++shareEnd;
    const std::wstring server = path.substr(2, serverEnd - 2);
    const std::wstring share = serverEnd < path.size() ? path.substr(serverEnd + 1, shareEnd - serverEnd - 1) : L"";
    if (!IsName(server) || !IsName(share)) return path;
    return Joined(L"\\\\?\\UNC\\" + server + L'\\' + share + L'\\', Parts(path, shareEnd));
  }
  return path;
}
