// Template reading on expat.
#include "loxone_import/template_reader.h"

#include <climits>
#include <memory>

#include <expat.h>

#include "loxone_import/loxone_import.h"

namespace brisel::loxone_import {
namespace {

struct ParseState {
  XML_Parser parser;
  Template result;
  int depth = 0;
  bool doctype = false;
};

Attributes attributes_of(const XML_Char** atts) {
  Attributes out;
  for (int i = 0; atts[i] && atts[i + 1]; i += 2) out.emplace(atts[i], atts[i + 1]);
  return out;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* state = static_cast<ParseState*>(data);
  if (state->depth == 0) state->result.root = attributes_of(atts);
  else if (std::string(name) == "ModbusCmd") state->result.commands.push_back(attributes_of(atts));
  ++state->depth;
}

void XMLCALL on_end(void* data, const XML_Char*) { --static_cast<ParseState*>(data)->depth; }

// Any document type declaration ends the parse: entities it could declare are never read.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto* state = static_cast<ParseState*>(data);
  state->doctype = true;
  XML_StopParser(state->parser, XML_FALSE);
}

std::string position(XML_Parser parser) {
  return ": line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
         std::to_string(XML_GetCurrentColumnNumber(parser));
}

}  // namespace

Template read_template(const std::string& xml) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                       &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  ParseState state{parser.get(), {}};
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // The text is at most a few megabytes; feed it in pieces that fit an int.
  std::size_t at = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    std::size_t piece = std::min<std::size_t>(xml.size() - at, 1 << 20);
    bool last = at + piece == xml.size();
    status = XML_Parse(parser.get(), xml.data() + at, static_cast<int>(piece), last);
    at += piece;
    if (last) break;
  } while (status == XML_STATUS_OK);
  if (state.doctype)
    throw LoxoneImportError("Keine gültige XML-Datei: Dokumenttyp-Deklaration nicht erlaubt" +
                            position(parser.get()));
  if (status != XML_STATUS_OK)
    throw LoxoneImportError(std::string("Keine gültige XML-Datei: ") +
                            XML_ErrorString(XML_GetErrorCode(parser.get())) + position(parser.get()));
  return std::move(state.result);
}

}  // namespace brisel::loxone_import
