/*
 * Writes the benchmark's records as JSON through a streaming writer and reads them back from a
 * parsed document. Both directions are driven by visit, which hands the members one by one to
 * RjWrite or RjRead, and overloads on the member's type do the conversion. The buffer, writer and
 * allocators live in the peer and are reset at the start of each call. A view returned by write
 * therefore points into shared storage, and calls on one peer must not overlap.
 */
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "peers.hpp"
#include "record_members.hpp"

namespace bench {

using RjWriter = rapidjson::Writer<rapidjson::StringBuffer>;

using RjDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                              rapidjson::MemoryPoolAllocator<>>;

// The writer's buffer, and RapidJSON's own recipe for documents read one after another: both of
// a document's allocators on buffers of the peer's, emptied before each read.
struct RapidjsonPeer::Impl {
    rapidjson::StringBuffer buffer;
    // Built without a stream, so it can be used only after write_record has attached the buffer
    // with Reset.
    RjWriter writer;
    char value_memory[32 * 1024];
    char parse_memory[4 * 1024];
    // The pool starts in the array declared above, which must exist before it, and turns to the
    // heap when that is full. Clear frees the heap chunks and keeps the array.
    rapidjson::MemoryPoolAllocator<> value_allocator{value_memory, sizeof value_memory};
    rapidjson::MemoryPoolAllocator<> parse_allocator{parse_memory, sizeof parse_memory};
};

namespace {

// RapidJSON counts in its own SizeType, 32 bits wide by default, so lengths passed here must fit
// it.
rapidjson::SizeType rj_size(std::size_t n) {
    return static_cast<rapidjson::SizeType>(n);
}

// Visitor for writing that sends tokens straight to the writer without building a tree, so the
// order of the visit calls is the order in the text. The caller opens and closes the outer object.
struct RjWrite {
    RjWriter& w;

    void value(const std::string& s) { w.String(s.data(), rj_size(s.size())); }
    void value(double d) { w.Double(d); }
    void value(std::uint64_t u) { w.Uint64(u); }
    void value(std::int32_t i) { w.Int(i); }
    void value(bool b) { w.Bool(b); }
    void value(Side s) {
        // The enumerator's number selects the name, so it must lie within the table.
        const std::string_view name = side_names[static_cast<std::size_t>(s)];
        w.String(name.data(), rj_size(name.size()));
    }
    void value(Status s) {
        const std::string_view name = status_names[static_cast<std::size_t>(s)];
        w.String(name.data(), rj_size(name.size()));
    }
    void value(const std::vector<std::string>& list) {
        w.StartArray();
        for (const auto& s : list) value(s);
        w.EndArray();
    }
    void value(const Latency& l) {
        w.StartObject();
        // The same visitor serves the nested record, because the writer itself tracks which object
        // is open.
        visit(*this, l);
        w.EndObject();
    }
    template <class T>
    void value(const std::optional<T>& o) {
        if (o)
            value(*o);
        else
            w.Null();
    }
    template <class T>
    void operator()(std::string_view name, const T& member, bool omit) {
        // Decided before the key is written, since a key must be followed by a value. With omit
        // false an empty optional still gets its key, followed by null.
        if constexpr (is_optional<T>::value) {
            if (omit && !member) return;
        }
        w.Key(name.data(), rj_size(name.size()));
        value(member);
    }
};

// Visitor for reading: looks each visited name up in object and converts by the member's type. The
// first failure turns ok false, and the caller checks it once visit is done.
struct RjRead {
    const rapidjson::Value& object;
    bool ok = true;

    static bool get(const rapidjson::Value& v, std::string& out) {
        if (!v.IsString()) return false;
        out.assign(v.GetString(), v.GetStringLength());
        return true;
    }
    static bool get(const rapidjson::Value& v, double& out) {
        if (!v.IsNumber()) return false;
        out = v.GetDouble();
        return true;
    }
    static bool get(const rapidjson::Value& v, std::uint64_t& out) {
        // Tests how the number was parsed, not whether it would convert: 5 passes, 5.0 and -1 do
        // not. The Boost.JSON record reader takes 5.0 here.
        if (!v.IsUint64()) return false;
        out = v.GetUint64();
        return true;
    }
    static bool get(const rapidjson::Value& v, std::int32_t& out) {
        // True only for integers in the 32-bit signed range, so 2147483648 is refused and not cut
        // down.
        if (!v.IsInt()) return false;
        out = v.GetInt();
        return true;
    }
    static bool get(const rapidjson::Value& v, bool& out) {
        if (!v.IsBool()) return false;
        out = v.GetBool();
        return true;
    }
    static bool get(const rapidjson::Value& v, Side& out) {
        return v.IsString() && enum_from_name(std::string_view(v.GetString(), v.GetStringLength()),
                                              side_names, out);
    }
    static bool get(const rapidjson::Value& v, Status& out) {
        return v.IsString() && enum_from_name(std::string_view(v.GetString(), v.GetStringLength()),
                                              status_names, out);
    }
    static bool get(const rapidjson::Value& v, std::vector<std::string>& out) {
        if (!v.IsArray()) return false;
        out.clear();
        for (const auto& e : v.GetArray()) {
            if (!get(e, out.emplace_back())) return false;
        }
        return true;
    }
    static bool get(const rapidjson::Value& v, Latency& out) {
        if (!v.IsObject()) return false;
        // A separate reader for the nested object; its ok is the result for the whole latency
        // member.
        RjRead inner{v};
        visit(inner, out);
        return inner.ok;
    }
    template <class T>
    static bool get(const rapidjson::Value& v, std::optional<T>& out) {
        if (v.IsNull()) {
            out.reset();
            return true;
        }
        // The optional is engaged before the value is read, so on failure it holds a default or
        // partly read value.
        return get(v, out.emplace());
    }

    template <class T>
    void operator()(std::string_view name, T& member, bool) {
        // visit always runs to its end, so later members are skipped here once one has failed.
        if (!ok) return;
        // The key refers to the name without copying it, and the length is given because a
        // string_view need not end in NUL.
        const auto it = object.FindMember(
            rapidjson::Value(rapidjson::StringRef(name.data(), rj_size(name.size()))));
        if (it == object.MemberEnd()) {
            // Optional members read as absent; the latency record keeps its defaults.
            if constexpr (is_optional<T>::value)
                member.reset();
            else if constexpr (!std::is_same_v<T, Latency>)
                ok = false;
            return;
        }
        ok = get(it->value, member);
    }
};

template <class R>
std::string_view write_record(RapidjsonPeer::Impl& impl, const R& record) {
    // Clear drops the previous text but keeps the buffer's memory, which is why a view from an
    // earlier write stops being valid here.
    impl.buffer.Clear();
    // Reset also forgets the root already written; without it the writer would treat the next
    // record as a second root in the same document.
    impl.writer.Reset(impl.buffer);
    RjWrite write{impl.writer};
    impl.writer.StartObject();
    visit(write, record);
    impl.writer.EndObject();
    // GetString adds a terminating NUL that GetSize does not count, so the view covers just the
    // JSON text.
    return {impl.buffer.GetString(), impl.buffer.GetSize()};
}

template <class R>
bool read_record(RapidjsonPeer::Impl& impl, std::string_view text, R& out) {
    // Must come before the document is created, as it invalidates whatever the pools handed out
    // earlier. Nothing from the last read is needed, since get copies into the records.
    impl.value_allocator.Clear();
    impl.parse_allocator.Clear();
    RjDocument document(&impl.value_allocator, sizeof impl.parse_memory, &impl.parse_allocator);
    document.Parse(text.data(), text.size());
    // A root that is not an object has to be refused here, because FindMember may only be called
    // on an object.
    if (document.HasParseError() || !document.IsObject()) return false;
    RjRead read{document};
    visit(read, out);
    return read.ok;
}

}  // namespace

RapidjsonPeer::RapidjsonPeer() : impl_(std::make_unique<Impl>()) {}
// The destructor stands here, where Impl is complete, as unique_ptr requires.
RapidjsonPeer::~RapidjsonPeer() = default;

std::string_view RapidjsonPeer::write(const Price& p) {
    return write_record(*impl_, p);
}
std::string_view RapidjsonPeer::write(const Order& o) {
    return write_record(*impl_, o);
}
bool RapidjsonPeer::read(std::string_view text, Price& out) {
    return read_record(*impl_, text, out);
}
bool RapidjsonPeer::read(std::string_view text, Order& out) {
    return read_record(*impl_, text, out);
}

}  // namespace bench
