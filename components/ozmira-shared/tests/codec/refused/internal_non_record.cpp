// Must not compile: an internally tagged union with an alternative that is not a declared record
// would write only its tag.
#include <string>
#include <variant>

#include "ozmira_shared/codec/declare.hpp"

struct Named {
    std::string name;
};
template <>
struct ozmira_shared::codec::Describe<Named> {
    static constexpr auto decl = record<Named>("Named").members(field("name", &Named::name));
};

struct Choice : std::variant<Named, std::string> {
    using variant::variant;
};
template <>
struct ozmira_shared::codec::Describe<Choice> {
    static constexpr auto decl = internally_tagged<Choice>("Choice", "kind", {"named", "text"});
};
