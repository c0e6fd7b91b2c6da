// The peer the NATS benchmarks run beside: a bare C-client connection to the local server, sending
// at once as the project's own client does, and a blocking request over it.
#pragma once

#include <nats/nats.h>

#include <cstddef>
#include <optional>
#include <string>

namespace bench_support {

// The connection to `url` as `user`, or null with the library's text in `error`.
inline natsConnection* connect_bare_nats_client(const std::string& url, const std::string& user,
                                                const std::string& password, std::string& error) {
    natsOptions* options = nullptr;
    natsOptions_Create(&options);
    natsOptions_SetURL(options, url.c_str());
    natsOptions_SetUserInfo(options, user.c_str(), password.c_str());
    natsOptions_SetSendAsap(options, true);
    natsConnection* conn = nullptr;
    const natsStatus status = natsConnection_Connect(&conn, options);
    natsOptions_Destroy(options);
    if (status != NATS_OK) {
        error = natsStatus_GetText(status);
        return nullptr;
    }
    return conn;
}

// The reply's bytes; none when the request failed or timed out.
inline std::optional<std::string> bare_nats_request(natsConnection* conn,
                                                    const std::string& subject,
                                                    const std::string& body, int timeout_ms) {
    natsMsg* reply = nullptr;
    if (natsConnection_Request(&reply, conn, subject.c_str(), body.data(),
                               static_cast<int>(body.size()), timeout_ms) != NATS_OK)
        return std::nullopt;
    std::string out(natsMsg_GetData(reply), static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
    natsMsg_Destroy(reply);
    return out;
}

}  // namespace bench_support
