// The codecs of the fake worker's script and records, compiled once for the fake worker program
// and the tests that script it.
#include "fake_worker_script.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::test_support::FakeWorkerScript);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::test_support::FakeWorkerRecord);
