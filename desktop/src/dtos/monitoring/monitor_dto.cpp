/*
 * Instantiates the codecs of the monitoring records and supplies the field codec for the
 * snapshot's retention days. Both reads pass straight to the plain 16-bit codec, while both writes
 * first send the value through one shared helper, so the text and the value tree show the same
 * number.
 */
#include "dtos/monitoring/monitor_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorRow);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorSnapshot);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorMutation);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorHistoryQuery);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::monitoring::MonitorHistoryPage);

namespace ozmira_halvo::dtos::monitoring {

namespace codec = ozmira_shared::codec;
using Days = codec::Codec<std::uint16_t>;

namespace {
// Only 0 is replaced: 30 stays 30. The record itself keeps its 0.
std::uint16_t shown(std::uint16_t days) {
    return days == 0 ? domain::monitoring::kMonitorRetentionDefaultDays : days;
}
}  // namespace

std::string ShownRetentionDays::expecting() {
    return Days::expecting();
}
// A 0 that is read stays 0, since the default is filled in only on writing.
bool ShownRetentionDays::read(codec::detail::TextReader& r, std::uint16_t& out) {
    return Days::read(r, out);
}
bool ShownRetentionDays::read(codec::detail::TreeReader& t, const codec::Value& v,
                              std::uint16_t& out) {
    return Days::read(t, v, out);
}
void ShownRetentionDays::write(codec::detail::TextWriter& w, const std::uint16_t& v) {
    Days::write(w, shown(v));
}
codec::Value ShownRetentionDays::to_value(codec::detail::TreeWriter& w, const std::uint16_t& v) {
    return Days::to_value(w, shown(v));
}

}  // namespace ozmira_halvo::dtos::monitoring
