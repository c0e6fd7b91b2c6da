#include "ack_reads.hpp"

#include <simdjson.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "ozmira_shared/codec/api.hpp"
#include "ozmira_shared/domain/orders/operation_receipt.hpp"
#include "services/orders_services/order_operation_dispatch.hpp"

namespace ozmira_bench {

namespace {

namespace orders = ozmira_shared::domain::orders;
using AckClock = std::chrono::steady_clock;

// The worker's acknowledgement of an accepted outright add, as the worker writes it.
std::string accepted_ack_text() {
    orders::OrderOperationAck ack;
    ack.ok = true;
    orders::OrderOperationReceipt receipt;
    receipt.operation_id = "6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab";
    receipt.progress.milestones.adapter = {true, true};
    receipt.progress.worker = orders::WorkerStage::accepted;
    receipt.progress.provider = orders::ProviderStage::pending;
    ack.data = std::move(receipt);
    return *ozmira_shared::codec::write_text(ack);
}

// The program's reading before it had a direct one: the reply's tree, an envelope unwrapped.
bool ack_through_tree(std::string_view text, orders::OrderOperationAck& out) {
    auto tree = ozmira_shared::codec::parse_value(text);
    if (!tree) return false;
    const ozmira_shared::codec::Value* ack = &*tree;
    if (tree->is_object()) {
        if (const auto* inner = tree->find("payload")) ack = inner;
    }
    auto read = ozmira_shared::codec::read_value<orders::OrderOperationAck>(*ack);
    if (!read) return false;
    out = std::move(*read);
    return true;
}

// simdjson On-Demand: members looked up by name, stages matched by name; lenient (what it does
// not look at is not checked), and the error member is taken only as null.
bool simdjson_flag_pair(simdjson::ondemand::object& milestones, std::string_view name,
                        orders::DeliveryMilestones& out) {
    simdjson::ondemand::object hop;
    return !milestones[name].get_object().get(hop) && !hop["sent"].get_bool().get(out.sent) &&
           !hop["received"].get_bool().get(out.received);
}

template <class E>
bool simdjson_stage(simdjson::ondemand::object& progress, std::string_view name,
                    std::initializer_list<std::pair<std::string_view, E>> names, E& out) {
    std::string_view text;
    if (progress[name].get_string().get(text)) return false;
    for (const auto& [wire, value] : names) {
        if (wire == text) {
            out = value;
            return true;
        }
    }
    return false;
}

bool ack_by_simdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& text,
                     orders::OrderOperationAck& out) {
    namespace od = simdjson::ondemand;
    od::document doc;
    od::object ack, data, progress, milestones;
    if (parser.iterate(text).get(doc) || doc.get_object().get(ack) ||
        ack["ok"].get_bool().get(out.ok) || ack["data"].get_object().get(data))
        return false;
    orders::OrderOperationReceipt receipt;
    std::string_view id;
    if (data["operation_id"].get_string().get(id) || data["progress"].get_object().get(progress))
        return false;
    receipt.operation_id.assign(id);
    using W = orders::WorkerStage;
    using P = orders::ProviderStage;
    if (progress["milestones"].get_object().get(milestones) ||
        !simdjson_flag_pair(milestones, "backend", receipt.progress.milestones.backend) ||
        !simdjson_flag_pair(milestones, "adapter", receipt.progress.milestones.adapter) ||
        !simdjson_flag_pair(milestones, "provider", receipt.progress.milestones.provider) ||
        !simdjson_stage<W>(progress, "worker",
                           {{"pending", W::pending},
                            {"received", W::received},
                            {"accepted", W::accepted},
                            {"rejected", W::rejected},
                            {"unknown", W::unknown}},
                           receipt.progress.worker) ||
        !simdjson_stage<P>(progress, "provider",
                           {{"not_dispatched", P::not_dispatched},
                            {"pending", P::pending},
                            {"accepted", P::accepted},
                            {"rejected", P::rejected},
                            {"unknown", P::unknown}},
                           receipt.progress.provider))
        return false;
    bool error_null = false;
    if (auto error = ack["error"];
        !error.error() && (error.is_null().get(error_null) || !error_null))
        return false;
    out.data = std::move(receipt);
    return true;
}

// Nanoseconds per read, over rounds of 1,000 reads of the same text.
template <class Read>
std::vector<double> per_read_ns(std::size_t rounds, Read&& read) {
    std::vector<double> took;
    for (std::size_t round = 0; round < rounds; ++round) {
        const auto start = AckClock::now();
        for (int i = 0; i < 1'000; ++i) {
            if (!read()) return {};
        }
        took.push_back(std::chrono::duration<double, std::nano>(AckClock::now() - start).count() /
                       1'000.0);
    }
    return took;
}

// The acknowledgement's read in the program (straight from the text, answering as its tree does)
// beside the tree itself and simdjson, on the text the worker writes; every reader must give the
// record before anything is timed.

}  // namespace

AckReadTimes time_ack_reads(std::size_t rounds) {
    AckReadTimes times;
    const std::string text = accepted_ack_text();
    const simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    const auto direct = ozmira_halvo::services::orders_services::read_operation_ack(text);
    orders::OrderOperationAck by_tree, by_simdjson;
    times.agree = direct && ack_through_tree(text, by_tree) &&
                  ack_by_simdjson(parser, padded, by_simdjson) && *direct == by_tree &&
                  by_simdjson == by_tree;
    if (!times.agree) return times;
    times.direct = per_read_ns(rounds, [&] {
        return ozmira_halvo::services::orders_services::read_operation_ack(text).has_value();
    });
    times.through_tree = per_read_ns(rounds, [&] {
        orders::OrderOperationAck out;
        return ack_through_tree(text, out);
    });
    times.simdjson = per_read_ns(rounds, [&] {
        orders::OrderOperationAck out;
        return ack_by_simdjson(parser, padded, out);
    });
    return times;
}

}  // namespace ozmira_bench
