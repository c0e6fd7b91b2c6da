// What a test that runs the CTP worker program gives it: the desktop's consented login request and
// the bridge stand-in's answers to the five login calls.
#pragma once

#include <string>

namespace tessaro_test {

// The broker password of these logins. Tests look for it in everything the worker writes, so it
// holds characters that no temporary folder, id or log field of a run holds by chance ("p1" was a
// piece of a temporary folder's name now and then).
inline const std::string kCtpPassword = "pw#ctp!7";

// A consented login of worker generation 7 for user u1 with password kCtpPassword.
inline const std::string kCtpLogin =
    R"({"target":{"adapter_type":"ctp","connection_id":"c1","worker_generation":7},)"
    R"("login":{"username":"u1","password":")" +
    kCtpPassword +
    R"(","meta":{"instance":{"endpoint":{"ip":"127.0.0.1","port":10201},)"
    R"("market_data_endpoint":{"ip":"127.0.0.1","port":10211},"configuration":{)"
    R"("broker_profile_id":"simnow","notice_version":"ctp-6.7.13-terminal-info-v1"}}}}})";

// The stand-in's answers to the five login calls, the trading login's with day 20260105 and
// highest order reference 42, then `more` rules (each after a comma).
inline std::string ctp_login_scenario(const std::string& more) {
    return R"({"calls": [{"call": "init", "api": 0, "events": [{"kind": 1}]},)"
           R"({"call": "authenticate", "events": [{"kind": 8}]},)"
           R"({"call": "login", "api": 0, "events": [{"kind": 9, "payload": )"
           R"("00000000010000000700000032303236303130350034320000000000000000000000"}]},)"
           R"({"call": "init", "api": 1, "events": [{"kind": 1}]},)"
           R"({"call": "login", "api": 1, "events": [{"kind": 9}]})" +
           more + "]}";
}

}  // namespace tessaro_test
