#include "link/identity_reply.h"

#include <cstddef>
#include <cstring>

#include "text/cp1251_case.h"

namespace {

struct ProductRow {
  const char* word;
  ModelCode code;
};

// Searched in this order; the first row whose word occurs anywhere decides. The Cyrillic
// words are spelled as their Windows-1251 bytes so every compiler sees the same bytes.
constexpr ProductRow kProductTable[] = {
    {"\xCE\xD0\xD1\xC5\xCB-5", MODEL_R5},  // ОРСЕЛ-5
    {"ORSEL-5", MODEL_R5},
    {"\xCE\xD0\xD1\xC5\xCB-7", MODEL_R7},  // ОРСЕЛ-7
    {"ORSEL-7", MODEL_R7},
    {"\xCE\xD0\xD1\xC5\xCB-8", MODEL_R8},  // ОРСЕЛ-8
    {"ORSEL-8", MODEL_R8},
};

// Only this much of a 5xxx or 8xxx reply is split into fields.
constexpr std::size_t kReplyCopyChars = 127;

// Reads text from pos up to the stop byte or the end, keeps what fits in field (cut, always
// zero-terminated) and returns the position of the stop byte or of the end.
template <std::size_t N>
std::size_t TakeField(const char* text, std::size_t length, std::size_t pos, char stop, char (&field)[N]) {
  std::size_t end = pos;
  while (end < length && text[end] != stop) {
    ++end;
  }
  std::size_t kept = end - pos;
  if (kept > N - 1) {
    kept = N - 1;
  }
  std::memcpy(field, text + pos, kept);
  field[kept] = '\0';
  return end;
}

// Passes the comma at pos and `extra` characters after it. False when there is no comma
// there or the skip would pass the end of the text: the remaining fields then stay empty.
bool SkipComma(const char* text, std::size_t length, std::size_t& pos, std::size_t extra) {
  if (pos >= length || text[pos] != ',' || pos + 1 + extra > length) {
    return false;
  }
  pos += 1 + extra;
  return true;
}

void SplitSeries5or8(const char* reply, DeviceIdentity& identity) {
  char copy[kReplyCopyChars + 1];
  std::size_t length = std::strlen(reply);
  if (length > kReplyCopyChars) {
    length = kReplyCopyChars;
  }
  std::memcpy(copy, reply, length);
  copy[length] = '\0';

  std::size_t pos = TakeField(copy, length, 0, ',', identity.modelName);
  if (!SkipComma(copy, length, pos, 1)) {
    return;
  }
  pos = TakeField(copy, length, pos, ',', identity.cuVersion);
  if (!SkipComma(copy, length, pos, 2)) {
    return;
  }
  TakeField(copy, length, pos, '\r', identity.serialNumber);
}

void SplitSeries7(const char* text, DeviceIdentity& identity) {
  const std::size_t length = std::strlen(text);
  std::size_t pos = TakeField(text, length, 0, ',', identity.modelName);
  if (!SkipComma(text, length, pos, 0)) {
    return;
  }
  pos = TakeField(text, length, pos, ',', identity.serialNumber);
  if (!SkipComma(text, length, pos, 7)) {
    return;
  }
  // The 7xxx series reports its version as bare digits: "123" means 1.23.
  char digits[sizeof identity.cuVersion];
  TakeField(text, length, pos, '\r', digits);
  const std::size_t count = std::strlen(digits);
  if (count == 0) {
    return;
  }
  identity.cuVersion[0] = digits[0];
  identity.cuVersion[1] = '.';
  std::size_t rest = count - 1;
  const std::size_t room = sizeof identity.cuVersion - 3;
  if (rest > room) {
    rest = room;
  }
  std::memcpy(identity.cuVersion + 2, digits + 1, rest);
  identity.cuVersion[2 + rest] = '\0';
}

}  // namespace

int ParseIdentityReply(const char* reply, DeviceIdentity& identity) {
  ClearDeviceIdentity(identity);
  if (reply == nullptr) {
    return 0;
  }
  for (const ProductRow& row : kProductTable) {
    const char* word = std::strstr(reply, row.word);
    if (word == nullptr) {
      continue;
    }
    identity.modelCode = row.code;
    if (row.code == MODEL_R7) {
      SplitSeries7(word, identity);
    } else {
      SplitSeries5or8(reply, identity);
    }
    return 1;
  }
  return 0;
}

void TakeDisplayIdReply(const char* reply, DeviceIdentity& identity) {
  identity.displayId[0] = '\0';
  if (reply == nullptr) {
    return;
  }
  TakeField(reply, std::strlen(reply), 0, '\r', identity.displayId);
}

void SplitDisplayId(DeviceIdentity& identity) {
  identity.displayModel[0] = '\0';
  identity.displayVersion[0] = '\0';
  const char* text = identity.displayId;
  std::size_t length = 0;
  while (length < sizeof identity.displayId && text[length] != '\0') {
    ++length;
  }
  const void* found = std::memchr(text, '_', length);
  if (found == nullptr) {
    return;
  }
  const std::size_t underscore = static_cast<std::size_t>(static_cast<const char*>(found) - text);
  std::size_t pos = TakeField(text, underscore, 0, '\0', identity.displayModel);
  for (char* c = identity.displayModel; *c != '\0'; ++c) {
    *c = Cp1251ToUpper(*c);
  }

  // Between a first and a second underscore stands the model code, which is not kept.
  pos = underscore + 1;
  const void* second = std::memchr(text + pos, '_', length - pos);
  if (second != nullptr) {
    pos = static_cast<std::size_t>(static_cast<const char*>(second) - text);
  }
  if (pos >= length) {
    return;
  }
  const void* open = std::memchr(text + pos, '(', length - pos);
  if (open == nullptr) {
    return;
  }
  pos = static_cast<std::size_t>(static_cast<const char*>(open) - text) + 1;
  TakeField(text, length, pos, ')', identity.displayVersion);
  for (char* c = identity.displayVersion; *c != '\0'; ++c) {
    *c = Cp1251ToLower(*c);
  }
}
