// Must not compile: a flattened member whose type is not a declared record would write nothing.
#include <string>

#include "ozmira_shared/codec/declare.hpp"

struct Wrapper {
    std::string id;
    std::string payload;
};

template <>
struct ozmira_shared::codec::Describe<Wrapper> {
    static constexpr auto decl = record<Wrapper>("Wrapper").members(
        field("id", &Wrapper::id), field("payload", &Wrapper::payload).flatten());
};
