// A streaming reader for the start tags of an XML document (expat on POSIX, XmlLite on
// Windows). Document type declarations are refused, so no entity is ever declared and
// nothing outside the text is loaded.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brisel::platform {

using XmlAttributeList = std::vector<std::pair<std::string, std::string>>;

class XmlError : public std::runtime_error {
 public:
  XmlError(const std::string& fault, bool doctype, long line, long column)
      : std::runtime_error(fault), doctype(doctype), line(line), column(column) {}
  bool doctype;  // the document holds a document type declaration
  long line;
  long column;
};

// Calls `on_element` for every start tag in document order with the element's name, its
// depth (0 for the root) and its attributes in the order written. Throws XmlError for a
// document that is not well-formed or has a document type declaration.
void read_xml_elements(
    const std::string& xml,
    const std::function<void(const std::string& name, int depth, const XmlAttributeList&)>& on_element);

}  // namespace brisel::platform
