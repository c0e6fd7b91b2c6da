// The front end's generated record definitions (src/shared/events.generated.ts), made from the
// exported type registry: one export per registered type (less those the front end does not
// mirror), in name order, then the constants that come with the records.
#pragma once

#include <string>
#include <vector>

#include "ozmira_shared/codec/description.hpp"
#include "ozmira_shared/result.hpp"
#include "ozmira_shared/types/exported_type_registry.hpp"

namespace ozmira_typegen {

// A constant written beside the exports: `export const <name>[: <type>] = <value><suffix>;`.
struct Constant {
    std::string name;
    std::string type;    // empty: inferred
    std::string value;   // a TypeScript expression (JSON text)
    std::string suffix;  // e.g. " as const satisfies Readonly<Record<string, OrderKind>>"
};

struct FileContents {
    // Registered types that are not written (each with the reason beside it where it is listed).
    std::vector<ozmira_shared::codec::TypeIdentity> left_out;
    // A registered type written under another name, because a written type already has its own
    // (two types of one name cannot both be exported); references to it use the new name. Its
    // description is its own, so it always lists what its writer writes.
    struct Rename {
        ozmira_shared::codec::TypeIdentity type;
        std::string_view name;
    };
    std::vector<Rename> renamed;
    std::vector<Constant> constants;
};

// The file's text. Fails, naming the type, when two written types share a name (after renaming) or
// a description refers to a type that is not written.
ozmira_shared::Result<std::string, std::string> typescript_file(
    const ozmira_shared::types::ExportedTypeRegistry& registry, const FileContents& contents);

}  // namespace ozmira_typegen
