// XML start tags through expat.
#include "platform/xml_elements.h"

#include <algorithm>
#include <memory>
#include <new>

#include <expat.h>

namespace brisel::platform {
namespace {

using OnElement = std::function<void(const std::string&, int, const XmlAttributeList&)>;

// Reaches the expat handlers through the user data pointer. It lives on the stack of
// read_xml_elements and is valid just for that parse.
struct ParseState {
  XML_Parser parser;
  const OnElement* on_element;
  int depth = 0;
  bool doctype = false;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* state = static_cast<ParseState*>(data);
  XmlAttributeList attributes;
  // expat passes names and values alternating and ends the array with null: {"a", "1", "b", "2",
  // null} gives two pairs.
  for (int i = 0; atts[i] && atts[i + 1]; i += 2) attributes.emplace_back(atts[i], atts[i + 1]);
  (*state->on_element)(name, state->depth, attributes);
  // Raised after the callback, so the root is reported at 0 and its child at 1; on_end lowers it
  // again.
  ++state->depth;
}

void XMLCALL on_end(void* data, const XML_Char*) { --static_cast<ParseState*>(data)->depth; }

// Any document type declaration ends the parse: entities it could declare are never read.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(data);
  // The flag tells this stop apart from a syntax error, since XML_Parse returns an error status
  // for both.
  state->doctype = true;
  XML_StopParser(state->parser, XML_FALSE);
}

}  // namespace

void read_xml_elements(const std::string& xml, const OnElement& on_element) {
  // Naming the encoding here overrides the one in the document's own XML declaration.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  ParseState state{parser.get(), &on_element};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The text is at most a few megabytes; feed it in pieces that fit an int.
  std::size_t at = 0;
  XML_Status status = XML_STATUS_OK;
  // The body runs at least once, so an empty text still gets a final call and expat can report the
  // missing root.
  do {
    std::size_t piece = std::min<std::size_t>(xml.size() - at, 1 << 20);
    bool last = at + piece == xml.size();
    status = XML_Parse(parser.get(), xml.data() + at, static_cast<int>(piece), last);
    at += piece;
    if (last) break;
  } while (status == XML_STATUS_OK);
  if (state.doctype || status != XML_STATUS_OK)
    throw XmlError(state.doctype ? "" : XML_ErrorString(XML_GetErrorCode(parser.get())), state.doctype,
                   static_cast<long>(XML_GetCurrentLineNumber(parser.get())),
                   static_cast<long>(XML_GetCurrentColumnNumber(parser.get())));
}

}  // namespace brisel::platform
