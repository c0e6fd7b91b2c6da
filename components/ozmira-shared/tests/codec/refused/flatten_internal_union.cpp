// Must not compile: an internally tagged union's members already stand in its own object beside
// the tag, so flattening it into another record has no form that reads back.
#include <string>
#include <variant>

#include "ozmira_shared/codec/declare.hpp"

struct Alpha {
    std::string id;
};
struct Tagged : std::variant<Alpha> {
    using variant::variant;
};
struct Wrapper {
    std::string id;
    Tagged payload;
};

template <>
struct ozmira_shared::codec::Describe<Alpha> {
    static constexpr auto decl = record<Alpha>("Alpha").members(field("id", &Alpha::id));
};
template <>
struct ozmira_shared::codec::Describe<Tagged> {
    static constexpr auto decl = internally_tagged<Tagged>("Tagged", "kind", {"alpha"});
};
template <>
struct ozmira_shared::codec::Describe<Wrapper> {
    static constexpr auto decl = record<Wrapper>("Wrapper").members(
        field("id", &Wrapper::id), field("payload", &Wrapper::payload).flatten());
};
