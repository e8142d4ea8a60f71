// Serial port enumeration on Windows through SetupAPI: every present device of the Ports
// class with a PortName (COM1, COM3 …), its friendly name, maker and USB vendor identifier.
// Then the ports the serial drivers announce in HARDWARE\DEVICEMAP\SERIALCOMM that SetupAPI
// did not list (virtual port drivers outside the Ports class), by name only.
#include "platform/serial_ports.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <cwctype>

namespace brisel::platform {
namespace {

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A string property (REG_SZ or the first string of a REG_MULTI_SZ); empty when absent.
std::wstring property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD which) {
  wchar_t buffer[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, which, &type, reinterpret_cast<BYTE*>(buffer),
                                         sizeof(buffer) - sizeof(wchar_t), nullptr))
    return {};
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  buffer[1023] = L'\0';
  return buffer;
}

std::wstring port_name(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t buffer[256] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  LONG result = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return {};
  buffer[255] = L'\0';
  return buffer;
}

// The vendor identifier in a hardware identifier such as USB\VID_0403&PID_6001 or
// FTDIBUS\VID_0403+PID_6001+A12345.
std::optional<int> vendor_id(const std::wstring& hardware_id) {
  auto at = hardware_id.find(L"VID_");
  if (at == std::wstring::npos || at + 8 > hardware_id.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at + 4; i < at + 8; ++i) {
    wchar_t c = static_cast<wchar_t>(std::towupper(hardware_id[i]));
    int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(static_cast<unsigned char>(a[i])) != std::towupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The port names under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (value data such as "COM7").
std::vector<std::string> announced_ports() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD index = 0; index < 1024; ++index) {
    wchar_t value_name[256] = {};
    DWORD value_name_size = 255;
    wchar_t data[256] = {};
    DWORD data_size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    LONG result = RegEnumValueW(key, index, value_name, &value_name_size, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                &data_size);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    data[255] = L'\0';
    std::wstring name = data;
    if (name.rfind(L"COM", 0) == 0) names.push_back(narrow(name));
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

// COM names are stable on Windows already.
std::map<std::string, std::string> stable_port_names(const std::string&) { return {}; }

std::optional<std::vector<SerialPortInfo>> list_serial_ports() {
  std::vector<SerialPortInfo> found;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) set = nullptr;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD index = 0; set && SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    std::wstring name = port_name(set, device);
    if (name.rfind(L"COM", 0) != 0) continue;  // printer ports (LPT) share the class
    SerialPortInfo info;
    info.device = narrow(name);
    info.description = narrow(property(set, device, SPDRP_FRIENDLYNAME));
    if (info.description.empty()) info.description = narrow(property(set, device, SPDRP_DEVICEDESC));
    std::wstring hardware_id = property(set, device, SPDRP_HARDWAREID);
    if (auto vendor = vendor_id(hardware_id)) {
      info.usb_vendor_id = vendor;
      info.manufacturer = narrow(property(set, device, SPDRP_MFG));
    }
    found.push_back(std::move(info));
  }
  if (set) SetupDiDestroyDeviceInfoList(set);
  for (std::string& name : announced_ports()) {
    bool known = false;
    for (const SerialPortInfo& info : found) known = known || same_name(info.device, name);
    if (known) continue;
    SerialPortInfo info;
    info.device = std::move(name);
    found.push_back(std::move(info));
  }
  return found;
}

}  // namespace brisel::platform
