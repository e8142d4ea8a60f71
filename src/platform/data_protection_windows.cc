// Data protection on Windows: DPAPI in the user's scope (CryptProtectData), so that only
// the same Windows user can open what was sealed.
#include "platform/data_protection.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <dpapi.h>
// clang-format on

#include <stdexcept>

namespace brisel::platform {
namespace {

constexpr wchar_t DESCRIPTION[] = L"Zelta Modbus Brisel";

DATA_BLOB blob_of(const std::string& data) {
  DATA_BLOB blob;
  blob.cbData = static_cast<DWORD>(data.size());
  blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
  return blob;
}

std::string take_blob(DATA_BLOB& blob) {
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return out;
}

}  // namespace

std::string protect_data(const std::string& plain) {
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, DESCRIPTION, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    throw std::runtime_error("Windows-Datenschutz fehlgeschlagen (Fehler " + std::to_string(GetLastError()) + ")");
  return take_blob(out);
}

std::optional<std::string> unprotect_data(const std::string& sealed) {
  DATA_BLOB in = blob_of(sealed);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return std::nullopt;
  return take_blob(out);
}

}  // namespace brisel::platform
