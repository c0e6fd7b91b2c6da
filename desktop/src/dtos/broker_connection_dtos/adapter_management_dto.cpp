#include "dtos/broker_connection_dtos/adapter_management_dto.hpp"

#include "ozmira_shared/codec/codec.hpp"

OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterLifecycleRequest);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementSnapshot);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::BrokerProfileOption);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterLoginInput);
OZMIRA_CODEC_INSTANTIATE(ozmira_halvo::dtos::broker_connection_dtos::AdapterManagementMutation);

namespace ozmira_halvo::dtos::broker_connection_dtos {

std::vector<std::string> adapter_management_mutation_keys(
    const AdapterManagementMutation& mutation) {
    struct Keys {
        std::vector<std::string> operator()(const SetLoadProductsOnLogin& m) const {
            return {m.connection_id};
        }
        std::vector<std::string> operator()(const SetLoadOnLogin& m) const {
            return {m.connection_id};
        }
        std::vector<std::string> operator()(const CreateAdapterInstance& m) const {
            return {m.instance.connection_id};
        }
        std::vector<std::string> operator()(const UpdateAdapterInstance& m) const {
            return {m.instance.connection_id};
        }
        std::vector<std::string> operator()(const DeleteAdapterInstances& m) const {
            return m.connection_ids;
        }
        std::vector<std::string> operator()(const DeleteAdapterInstance& m) const {
            return {m.connection_id};
        }
    };
    return std::visit(Keys{}, static_cast<const AdapterManagementMutation::variant&>(mutation));
}

}  // namespace ozmira_halvo::dtos::broker_connection_dtos
