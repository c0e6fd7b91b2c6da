// YAML documents as the record codec's value tree, so that YAML files are read through the same
// record declarations as JSON (and give the same error texts).
//
// Scalars follow the YAML core schema: a quoted scalar is always text; a plain one is null ("",
// "~", "null"), a boolean ("true", "false" in any letter case), an integer (decimal, "0x" hex, "0o"
// octal), a finite float, or else text.
// A mapping key must be a scalar; a repeated key refuses the document.
#pragma once

#include <string>
#include <string_view>

#include "ozmira_shared/codec/value.hpp"
#include "ozmira_shared/result.hpp"

namespace ozmira_halvo::infra::yaml {

// One document; an empty text is null. The error is the parser's message with its position.
ozmira_shared::Result<ozmira_shared::codec::Value, std::string> parse_yaml(std::string_view text);

}  // namespace ozmira_halvo::infra::yaml
