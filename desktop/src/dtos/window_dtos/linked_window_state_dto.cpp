/*
 * Instantiates the codecs for the linked window records that the header describes, and turns a
 * group's persisted state into the snapshot sent to the front end.
 */
#include "dtos/window_dtos/linked_window_state_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::LinkedWindowStateSnapshotDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::LinkedWindowGroupMetadataListDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::LinkedWindowStatePatchDto);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::GetLinkedWindowStateReq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::LinkedWindowStateGroupReq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::CreateLinkedWindowGroupReq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowGroupReq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::DeleteLinkedWindowGroupReq);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::window_dtos::UpdateLinkedWindowStateReq);

namespace ozmira_halvo::dtos::window_dtos {

LinkedWindowStateSnapshotDto linked_window_state_snapshot(
    const infra::persistence::dtos::LinkedWindowGroupState& state) {
    // Filled by position, so the order must follow the struct's members. Instrument, account and
    // window label are all optional texts there: swapping two of them here would still compile and
    // send each under the other's key.
    return {state.group_id, state.version, state.selected_instrument, state.selected_account,
            state.updated_by_window_label};
}

}  // namespace ozmira_halvo::dtos::window_dtos
