// Boost.JSON compiled into this file (its header-only form), so the benchmark needs no library.
#include <boost/json.hpp>
#include <boost/json/src.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "peers.hpp"
#include "record_members.hpp"

namespace bench::boost_json_peer {

namespace json = boost::json;

namespace {

// Visitor for writing: visit calls operator() with a member, overload resolution on value picks
// the JSON form, and the result goes into object. It holds a reference, so the object must outlive
// it.
struct BjBuild {
    json::object& object;

    static json::value value(const std::string& s) { return json::string(s); }
    static json::value value(double d) { return d; }
    static json::value value(std::uint64_t u) { return u; }
    // Widened to int64, the kind in which a Boost.JSON value holds signed integers.
    static json::value value(std::int32_t i) { return static_cast<std::int64_t>(i); }
    static json::value value(bool b) { return b; }
    static json::value value(Side s) {
        // The enumerator's number is the index into the name table, so a Side of value 1 is
        // written as "sell".
        return json::string(side_names[static_cast<std::size_t>(s)]);
    }
    static json::value value(Status s) {
        return json::string(status_names[static_cast<std::size_t>(s)]);
    }
    static json::value value(const std::vector<std::string>& list) {
        json::array a;
        a.reserve(list.size());
        for (const auto& s : list) a.emplace_back(json::string(s));
        return a;
    }
    // A nested record gets its own object and its own visitor, and the finished object becomes the
    // member's value in the outer one.
    static json::value value(const Latency& l) {
        json::object o;
        BjBuild inner{o};
        visit(inner, l);
        return o;
    }
    template <class T>
    static json::value value(const std::optional<T>& o) {
        return o ? value(*o) : json::value(nullptr);
    }
    template <class T>
    void operator()(std::string_view name, const T& member, bool omit) {
        // Needs if constexpr: the emptiness test would not compile for members such as
        // std::string. An empty optional is dropped when omit is set and otherwise goes on to be
        // written as null.
        if constexpr (is_optional<T>::value) {
            if (omit && !member) return;
        }
        object.emplace(name, value(member));
    }
};

// Visitor for reading. ok starts true and turns false at the first member that is missing or of
// the wrong type; the caller looks at it after visit returns.
struct BjRead {
    const json::object& object;
    bool ok = true;

    static bool get(const json::value& v, std::string& out) {
        const auto* s = v.if_string();
        if (!s) return false;
        out.assign(s->data(), s->size());
        return true;
    }
    static bool get(const json::value& v, double& out) {
        // With an error code to_number reports a wrong kind or an unfit number without throwing.
        json::error_code ec;
        out = v.to_number<double>(ec);
        return !ec;
    }
    static bool get(const json::value& v, std::uint64_t& out) {
        json::error_code ec;
        // Accepts any number that converts exactly: 5 and 5.0 both give 5, while -1 and 5.5 set
        // the error. The int32 overload works the same way within its own range.
        out = v.to_number<std::uint64_t>(ec);
        return !ec;
    }
    static bool get(const json::value& v, std::int32_t& out) {
        json::error_code ec;
        out = v.to_number<std::int32_t>(ec);
        return !ec;
    }
    static bool get(const json::value& v, bool& out) {
        const auto* b = v.if_bool();
        if (!b) return false;
        out = *b;
        return true;
    }
    static bool get(const json::value& v, Side& out) {
        const auto* s = v.if_string();
        // A value that is no string, or a name not in the table, gives false and leaves out as it
        // was.
        return s && enum_from_name(std::string_view(*s), side_names, out);
    }
    static bool get(const json::value& v, Status& out) {
        const auto* s = v.if_string();
        return s && enum_from_name(std::string_view(*s), status_names, out);
    }
    static bool get(const json::value& v, std::vector<std::string>& out) {
        const auto* a = v.if_array();
        if (!a) return false;
        out.clear();
        for (const auto& e : *a) {
            // get fills the new element in place, so a list with a non-string entry fails with
            // that entry already appended.
            if (!get(e, out.emplace_back())) return false;
        }
        return true;
    }
    static bool get(const json::value& v, Latency& out) {
        const auto* o = v.if_object();
        if (!o) return false;
        // The nested reader keeps its own ok, which is returned and so becomes the outer reader's
        // result for the latency member.
        BjRead inner{*o};
        visit(inner, out);
        return inner.ok;
    }
    template <class T>
    static bool get(const json::value& v, std::optional<T>& out) {
        if (v.is_null()) {
            out.reset();
            return true;
        }
        // emplace creates the value first and get then fills it, so after a failure the optional
        // is engaged although nothing valid was read.
        return get(v, out.emplace());
    }

    // The unnamed flag is visit's omit, which matters only for writing: here a missing optional is
    // accepted whichever way it is set.
    template <class T>
    void operator()(std::string_view name, T& member, bool) {
        // visit has no way to stop early, so after a failure the remaining calls return here and
        // leave their members untouched.
        if (!ok) return;
        const json::value* v = object.if_contains(name);
        if (!v) {
            // Optional members read as absent; the latency record keeps its defaults.
            if constexpr (is_optional<T>::value)
                member.reset();
            else if constexpr (!std::is_same_v<T, Latency>)
                ok = false;
            return;
        }
        ok = get(*v, member);
    }
};

template <class R>
std::string write_record(const R& record) {
    json::object o;
    BjBuild build{o};
    visit(build, record);
    return json::serialize(o);
}

// Members are assigned straight into out, so on false it may hold a mix of new and earlier values.
// An unparsable text or a root that is not an object is refused before out is touched.
template <class R>
bool read_record(std::string_view text, R& out) {
    json::error_code ec;
    const json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return false;
    // The reader refers into v, which therefore has to live until visit is done; what ends up in
    // out are copies.
    BjRead read{v.get_object()};
    visit(read, out);
    return read.ok;
}

}  // namespace

std::string write(const Price& p) {
    return write_record(p);
}
std::string write(const Order& o) {
    return write_record(o);
}
bool read(std::string_view text, Price& out) {
    return read_record(text, out);
}
bool read(std::string_view text, Order& out) {
    return read_record(text, out);
}

}  // namespace bench::boost_json_peer
