// YAML documents as the record codec's buffered content, so that YAML files are read through the
// same record declarations as JSON (and give the same error texts).
//
// Each mapping keeps its pairs in document order, a repeated key included: the record reader
// refuses a repeated member by name, a map keeps the value given last. An unquoted scalar is a
// plain scalar that each member type reads as its own (a text member keeps "4222" or "true" as
// written; a number, flag or optional member takes it by the YAML core schema; an empty one is an
// empty record, list or map). A quoted scalar is always text. Aliases stand for the node they
// name. An empty document is an empty plain scalar.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::yaml {

// One document. The error is the parser's message with its position, or the limit a document
// broke: more than 128 nested collections, or more than a million nodes once aliases are
// followed (a document of aliases to aliases grows exponentially).
ozmira_shared::Result<ozmira_shared::codec::Value, std::string> parse_yaml_content(
    std::string_view text);

// One document read as a declared record: the parser's error or the codec's read error text.
template <class T>
ozmira_shared::Result<T, std::string> read_yaml(std::string_view text) {
    auto content = parse_yaml_content(text);
    if (!content) return ozmira_shared::Err(std::move(content).error());
    auto record = ozmira_shared::codec::read_content<T>(*content);
    if (!record) return ozmira_shared::Err(record.error().text());
    return std::move(*record);
}

}  // namespace ozmira_halvo::infra::yaml
