/*
 * Turns a refusal into its enumerator's spelling, as a view of a string literal that stays valid
 * for the whole program.
 */
#include "ozmira_runtime_safety/admission_registry.hpp"

namespace ozmira_runtime_safety {

std::string_view to_string(AdmissionRefusal refusal) {
    switch (refusal) {
        case AdmissionRefusal::DuplicateAdmission:
            return "DuplicateAdmission";
        case AdmissionRefusal::AdmissionsFenced:
            return "AdmissionsFenced";
        case AdmissionRefusal::StaleIdentity:
            return "StaleIdentity";
        case AdmissionRefusal::StaleLease:
            return "StaleLease";
        case AdmissionRefusal::InvalidTransition:
            return "InvalidTransition";
    }
    // Reached only by a value that matches no case, such as an out-of-range number cast to the
    // enum.
    return "UnknownRefusal";
}

}  // namespace ozmira_runtime_safety
