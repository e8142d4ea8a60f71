// XML start tags through XmlLite, Windows' own pull reader, with document type declarations
// prohibited. xmllite.dll is loaded at run time (the cross toolchain has no import library).
#include "platform/xml_elements.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>
// clang-format on

#include <new>

namespace brisel::platform {
namespace {

using OnElement = std::function<void(const std::string&, int, const XmlAttributeList&)>;
using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

// {7279FC81-709D-4095-B63D-69FE4B0D9030}
constexpr IID IID_XML_READER = {0x7279fc81, 0x709d, 0x4095, {0xb6, 0x3d, 0x69, 0xfe, 0x4b, 0x0d, 0x90, 0x30}};

// Owns one COM reference and releases it on destruction. Copying is deleted because two owners
// would release the same reference twice. `out()` exposes the slot for a creating call to fill; it
// does not release a pointer already held, so use it on an empty ComPtr.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// Converts UTF-16 to UTF-8 in two calls: the first measures, the second fills. The explicit length
// keeps a terminator out of the result, so a one-unit "ä" gives a string of two bytes. A failed
// conversion gives an empty string.
std::string narrow(const wchar_t* text, UINT length) {
  if (!text || length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

CreateXmlReaderFn create_reader_function() {
  // Resolved once, on first use, and then shared by all threads. The module is not freed, which
  // keeps the pointer valid; a failed lookup is remembered as null too.
  static CreateXmlReaderFn function = [] {
    // The flag limits the search to the system directory, so a DLL of that name beside the program
    // is not picked up.
    HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module
               ? reinterpret_cast<CreateXmlReaderFn>(reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")))
               : nullptr;
  }();
  return function;
}

// Several texts use expat's wording, so these faults read alike on both platforms. Unlisted codes
// share the general text.
std::string fault_text(HRESULT hr) {
  switch (static_cast<unsigned long>(hr)) {
    case MX_E_INPUTEND: return "unclosed token";
    case MX_E_ENCODING:
    case MX_E_ENCODINGSWITCH:
    case MX_E_ENCODINGSIGNATURE: return "unknown encoding";
    case WC_E_XMLCHARACTER: return "not well-formed (invalid token)";
    case WC_E_ELEMENTMATCH: return "mismatched tag";
    case WC_E_UNIQUEATTRIBUTE: return "duplicate attribute";
    case WC_E_UNDECLAREDENTITY: return "undefined entity";
    case SC_E_MAXELEMENTDEPTH: return "elements nested too deeply";
    case WC_E_MOREDATA: return "junk after document element";
    default: return "not well-formed (invalid token)";
  }
}

// Call it while the reader still stands at the fault, as the position is taken from there. XmlLite
// counts columns from 1 and expat from 0, hence the subtraction: 5 becomes 4, and an unknown 0
// stays 0.
[[noreturn]] void fail(IXmlReader* reader, HRESULT hr) {
  UINT line = 0;
  UINT column = 0;
  if (reader) {
    reader->GetLineNumber(&line);
    reader->GetLinePosition(&column);
  }
  auto code = static_cast<unsigned long>(hr);
  bool doctype = code == WC_E_DTDPROHIBITED || code == WC_E_DECLDOCTYPE;
  throw XmlError(doctype ? "" : fault_text(hr), doctype, static_cast<long>(line),
                 static_cast<long>(column > 0 ? column - 1 : 0));
}

}  // namespace

void read_xml_elements(const std::string& xml, const OnElement& on_element) {
  CreateXmlReaderFn create = create_reader_function();
  if (!create) throw XmlError("XmlLite nicht verfügbar", false, 0, 0);
  // The stream takes a UINT length, so the size is checked before the cast can cut it.
  if (xml.size() > 0x7fffffff) throw XmlError("document too large", false, 0, 0);
  ComPtr<IStream> stream;
  *stream.out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(xml.data()), static_cast<UINT>(xml.size()));
  if (!stream.get()) throw std::bad_alloc();
  ComPtr<IXmlReader> reader;
  HRESULT hr = create(IID_XML_READER, reinterpret_cast<void**>(reader.out()), nullptr);
  if (FAILED(hr)) throw XmlError("XmlLite nicht verfügbar", false, 0, 0);
  reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
  if (FAILED(hr = reader->SetInput(stream.get()))) fail(reader.get(), hr);

  bool seen_root = false;
  XmlNodeType type;
  // Read returns S_FALSE at the end of the input, which leaves the loop without being a failure;
  // the check after the loop separates the two.
  while ((hr = reader->Read(&type)) == S_OK) {
    if (type == XmlNodeType_DocumentType) fail(reader.get(), static_cast<HRESULT>(WC_E_DTDPROHIBITED));
    if (type != XmlNodeType_Element) continue;
    // Depth and name are read before the attribute walk, because moving onto an attribute makes
    // that attribute the current node.
    UINT depth = 0;
    reader->GetDepth(&depth);
    const wchar_t* text = nullptr;
    UINT length = 0;
    reader->GetQualifiedName(&text, &length);
    std::string name = narrow(text, length);
    XmlAttributeList attributes;
    for (hr = reader->MoveToFirstAttribute(); hr == S_OK; hr = reader->MoveToNextAttribute()) {
      reader->GetQualifiedName(&text, &length);
      // Copied at once, since GetValue overwrites `text` and `length`.
      std::string attribute = narrow(text, length);
      reader->GetValue(&text, &length);
      attributes.emplace_back(std::move(attribute), narrow(text, length));
    }
    // The walk normally ends with S_FALSE, which is no failure.
    if (FAILED(hr)) fail(reader.get(), hr);
    reader->MoveToElement();
    on_element(name, static_cast<int>(depth), attributes);
    seen_root = true;
  }
  if (FAILED(hr)) fail(reader.get(), hr);
  // Input that ends without a single element is reported as an unclosed token.
  if (!seen_root) fail(reader.get(), static_cast<HRESULT>(MX_E_INPUTEND));
}

}  // namespace brisel::platform
