// A stand-in for one of the two CTP SDK libraries (the trader and the market-data API) that the
// CTP bundle ships beside the bridge. The bridge stand-in does not call them; they are here so that
// a build tree holds the whole bundle the desktop program checks at start-up. The one export names
// which library this is.
#define OZMIRA_STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

OZMIRA_STAND_IN_EXPORT const char* ozmira_ctp_sdk_stand_in() {
    return OZMIRA_CTP_SDK_NAME;
}

#undef OZMIRA_STAND_IN_EXPORT
