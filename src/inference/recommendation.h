// Which chat model suits the machine, and one sentence saying why.
#pragma once

#include "inference/hardware.h"
#include "inference/model_registry.h"

#include <nlohmann/json.hpp>

#include <string>

namespace quorvel {

struct ModelRecommendation {
    std::string model_id;
    std::string tier;        // "comfortable", "loadable" or "fallback"
    std::string confidence;  // "high" or "low"
    std::string rationale;
};

// The largest default-quantisation chat model whose recommended memory fits the budget and whose file
// fits the disk with 2 GiB to spare; else the first whose minimum memory fits; else the smallest.
ModelRecommendation recommend_model(const HardwareInfo& hardware,
                                    ModelCatalogue catalogue = builtin_model_catalogue());

nlohmann::ordered_json model_recommendation_to_json(const ModelRecommendation& recommendation);

}  // namespace quorvel
