// The table of the named commands that pages invoke: one compiled-in row per command, with its
// kind, the parameters it takes in order, its result, the module that serves it and its entry.
//
// A row whose entry is null is known but not served yet: it is answered like a name the table
// does not hold, so nothing answers a made-up error. Binding a row is two lines beside its
// neighbours (docs/ARCHITECTURE.md, "Binding a command"): its entry, made from the serving
// function in the owner's file under api/register/, and the entry's name in the row here.
//
// The namespace is `register_`: `register` is a reserved word of the language.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace ozmira_halvo::api::register_ {

enum class CommandKind : std::uint8_t {
    // Runs and answers inside the call, on the shell's loop thread.
    sync,
    // Decodes and runs in a task of its own on the runtime; the call returns at once.
    async,
};

// Where a parameter's value comes from. The application handle, which most bodies take, is no
// parameter of the row: it never comes from the page.
enum class ParamKind : std::uint8_t {
    // The calling window (no member of the arguments).
    window,
    // The arguments' member of the parameter's name.
    value,
    // The member carries a channel the page made; the body sends records through it.
    channel,
    // The invocation's body as it came (bytes or JSON) with its headers.
    raw,
};

struct CommandParam {
    std::string_view name;
    ParamKind kind = ParamKind::value;
    // A missing member and a null one both mean absent.
    bool optional = false;

    friend constexpr bool operator==(const CommandParam&, const CommandParam&) = default;
};

// A parameter as a serving function declares it: what the binding checks against its row.
struct ParamShape {
    ParamKind kind = ParamKind::value;
    bool optional = false;

    friend constexpr bool operator==(const ParamShape&, const ParamShape&) = default;
};

struct CommandEntry;  // command_binding.hpp

inline constexpr std::size_t kMaxCommandParams = 4;

struct CommandRow {
    std::string_view name;
    CommandKind kind = CommandKind::async;
    std::array<CommandParam, kMaxCommandParams> param_list{};
    std::size_t param_count = 0;
    // The value inside {"result": ...}, as the page reads it.
    std::string_view result;
    // The module whose function serves the command.
    std::string_view owner;
    // Null until the row is bound.
    const CommandEntry* entry = nullptr;

    constexpr std::span<const CommandParam> params() const {
        return {param_list.data(), param_count};
    }
};

// Parameters as rows spell them.
constexpr CommandParam arg(std::string_view name) {
    return {name, ParamKind::value, false};
}
constexpr CommandParam optional_arg(std::string_view name) {
    return {name, ParamKind::value, true};
}
constexpr CommandParam optional_channel(std::string_view name) {
    return {name, ParamKind::channel, true};
}
inline constexpr CommandParam kCallingWindow{"window", ParamKind::window, false};
inline constexpr CommandParam kRawRequest{"request", ParamKind::raw, false};

constexpr CommandRow command_row(std::string_view name, CommandKind kind,
                                 std::initializer_list<CommandParam> params,
                                 std::string_view result, std::string_view owner,
                                 const CommandEntry* entry = nullptr) {
    CommandRow row{name, kind, {}, 0, result, owner, entry};
    for (const CommandParam& param : params) row.param_list[row.param_count++] = param;
    return row;
}

// Names ordered by length, then byte by byte: a lookup compares lengths first and reads the
// bytes of same-length names only.
constexpr bool name_before(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Rows and their order by name. Any set of rows serves (the tests' own tables as well as the
// program's), as long as each name is there once.
class CommandTable {
public:
    constexpr CommandTable(std::span<const CommandRow> rows, std::span<const std::uint16_t> by_name)
        : rows_(rows), by_name_(by_name) {}

    constexpr std::span<const CommandRow> rows() const { return rows_; }

    // The row of exactly this name (case, spaces and every byte count), or null. Allocates
    // nothing.
    constexpr const CommandRow* find(std::string_view name) const {
        const auto at = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                         [this](std::uint16_t index, std::string_view wanted) {
                                             return name_before(rows_[index].name, wanted);
                                         });
        if (at == by_name_.end() || rows_[*at].name != name) return nullptr;
        return &rows_[*at];
    }

private:
    std::span<const CommandRow> rows_;
    std::span<const std::uint16_t> by_name_;
};

// A table built from an array of rows at compile time (or at run time, for a test's table).
template <std::size_t N>
struct IndexedCommands {
    std::array<CommandRow, N> rows{};
    std::array<std::uint16_t, N> by_name{};
    // False when two rows share a name: such a table must not be used.
    bool names_unique = true;

    constexpr CommandTable table() const { return {rows, by_name}; }
};

template <std::size_t N>
constexpr IndexedCommands<N> index_commands(const std::array<CommandRow, N>& rows) {
    IndexedCommands<N> out;
    out.rows = rows;
    for (std::size_t i = 0; i < N; ++i) out.by_name[i] = static_cast<std::uint16_t>(i);
    std::sort(out.by_name.begin(), out.by_name.end(), [&](std::uint16_t a, std::uint16_t b) {
        return name_before(rows[a].name, rows[b].name);
    });
    for (std::size_t i = 1; i < N; ++i) {
        if (rows[out.by_name[i - 1]].name == rows[out.by_name[i]].name) out.names_unique = false;
    }
    return out;
}

// The program's table: every command a page may invoke.
const CommandTable& command_table();

}  // namespace ozmira_halvo::api::register_
