/*
 * Reads the metadata records through the shared codec and supplies the hand-written codec for the
 * two option codes. Both codes share one set of helpers that look at the kind of a parsed value,
 * and the templates add just the type name used in the failure text. The read functions at the end
 * are thin entries that choose the target type and hand the codec's error back.
 */
#include "adapters/vkm/dtos/metadata/instrument_dto.hpp"

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/codec/codec.hpp"

namespace ozmira_shared::codec {

namespace {

using tessaro::adapters::vkm::dtos::metadata::instrument_dto::IntOrTextCode;

// Tried in order: an integer within i32 (never a float, even 1.0), then any text.
bool read_vkm_untagged_code(detail::TreeReader& t, const Value& v, IntOrTextCode& out,
                            const char* name) {
    // The bound is tested before the cast, so 2147483647 is taken while 2147483648 matches no
    // branch and ends in the failure below.
    if (v.kind() == Value::Kind::unsigned_integer && v.as_unsigned() <= 2147483647ULL) {
        out = static_cast<std::int32_t>(v.as_unsigned());
        return true;
    }
    // Same at the lower end: -2147483648 is taken, -2147483649 fails.
    if (v.kind() == Value::Kind::signed_integer && v.as_signed() >= -2147483648LL) {
        out = static_cast<std::int32_t>(v.as_signed());
        return true;
    }
    // Digits in a text are not parsed: "1" stays a text and does not compare equal to the integer
    // 1.
    if (v.is_string()) {
        out = v.as_string();
        return true;
    }
    return t.fail(ErrorKind::custom,
                  std::string("data did not match any variant of untagged enum ") + name);
}

void write_vkm_untagged_code(detail::TextWriter& w, const IntOrTextCode& code) {
    if (const auto* n = std::get_if<std::int32_t>(&code))
        w.signed_integer(*n);
    else
        w.string(std::get<std::string>(code));
}

Value vkm_untagged_code_value(const IntOrTextCode& code) {
    if (const auto* n = std::get_if<std::int32_t>(&code)) return Value(*n);
    return Value(std::get<std::string>(code));
}

}  // namespace

template <class Code, const char* Name>
bool VkmUntaggedCodeCodec<Code, Name>::read(detail::TextReader& r, Code& out) {
    Value v;
    // The alternative depends on the value's kind, so the whole value is read into a tree first.
    if (!r.read_value(v, false)) return false;
    detail::TreeReader t{false, {}};
    if (read_vkm_untagged_code(t, v, out.code, Name)) return true;
    // The failure was recorded in the local tree reader, which the caller does not see, so its
    // kind and text are moved over to `r`.
    return r.fail(t.error.kind, std::move(t.error.message));
}

template <class Code, const char* Name>
bool VkmUntaggedCodeCodec<Code, Name>::read(detail::TreeReader& t, const Value& v, Code& out) {
    return read_vkm_untagged_code(t, v, out.code, Name);
}

template <class Code, const char* Name>
void VkmUntaggedCodeCodec<Code, Name>::write(detail::TextWriter& w, const Code& v) {
    write_vkm_untagged_code(w, v.code);
}

template <class Code, const char* Name>
Value VkmUntaggedCodeCodec<Code, Name>::to_value(detail::TreeWriter&, const Code& v) {
    return vkm_untagged_code_value(v.code);
}

// The member bodies are defined here and not in the header, so a further code type needs its own
// line here as well as a `Codec` specialization there.
template struct VkmUntaggedCodeCodec<
    tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionTypeCode, kVkmOptionTypeCodeName>;
template struct VkmUntaggedCodeCodec<
    tessaro::adapters::vkm::dtos::metadata::instrument_dto::OptionKindCode, kVkmOptionKindCodeName>;

}  // namespace ozmira_shared::codec

OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmProduct);
OZMIRA_CODEC_INSTANTIATE(tessaro::adapters::vkm::dtos::metadata::instrument_dto::VkmContract);

namespace tessaro::adapters::vkm::dtos::metadata::instrument_dto {

Result<VkmProduct, Error> read_vkm_product(const codec::Value& value) {
    return codec::read_value<VkmProduct>(value);
}

Result<std::vector<VkmProduct>, Error> read_vkm_product_list(const codec::Value& value) {
    return codec::read_value<std::vector<VkmProduct>>(value);
}

Result<VkmContract, Error> read_vkm_contract(const codec::Value& value) {
    return codec::read_value<VkmContract>(value);
}

Result<std::vector<VkmContract>, Error> read_vkm_contract_list(const codec::Value& value) {
    return codec::read_value<std::vector<VkmContract>>(value);
}

// The result is a `std::map`, so products are iterated in ascending order of their codes, not in
// the order of the reply.
Result<VkmContractsByProduct, Error> read_vkm_contracts_by_product(const codec::Value& value) {
    return codec::read_value<VkmContractsByProduct>(value);
}

Result<OptionTypeCode, Error> read_option_type_code(const codec::Value& value) {
    return codec::read_value<OptionTypeCode>(value);
}

Result<OptionKindCode, Error> read_option_kind_code(const codec::Value& value) {
    return codec::read_value<OptionKindCode>(value);
}

}  // namespace tessaro::adapters::vkm::dtos::metadata::instrument_dto
