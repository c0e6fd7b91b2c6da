#include "command_constants.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_typegen {
namespace {

// One command as the page's table writes it.
struct CommandShapeText {
    std::string kind;
    std::vector<std::string> args;
    std::optional<bool> raw;
};

}  // namespace
}  // namespace ozmira_typegen

template <>
struct ozmira_shared::codec::Describe<ozmira_typegen::CommandShapeText> {
    using T = ozmira_typegen::CommandShapeText;
    static constexpr auto decl = record<T>("CommandShapeText")
                                     .members(field("kind", &T::kind), field("args", &T::args),
                                              field("raw", &T::raw).omit_when_absent());
};

namespace ozmira_typegen {
namespace reg = ozmira_halvo::api::register_;

Constant commands_constant(std::span<const reg::CommandRow> rows) {
    std::map<std::string, CommandShapeText> commands;
    for (const reg::CommandRow& row : rows) {
        CommandShapeText shape;
        shape.kind = row.kind == reg::CommandKind::sync ? "sync" : "async";
        for (const reg::CommandParam& param : row.params()) {
            // The calling window and the raw body are no members of the arguments.
            if (param.kind == reg::ParamKind::raw) shape.raw = true;
            if (param.kind != reg::ParamKind::value && param.kind != reg::ParamKind::channel)
                continue;
            shape.args.push_back(std::string(param.name) + (param.optional ? "?" : ""));
        }
        commands.emplace(std::string(row.name), std::move(shape));
    }
    return {"COMMANDS", "", *ozmira_shared::codec::write_pretty(commands),
            " as const satisfies Readonly<Record<string, { readonly kind: \"sync\" | \"async\"; "
            "readonly args: readonly string[]; readonly raw?: true }>>"};
}

}  // namespace ozmira_typegen
