// The model hub setting.
#include "inference/model_hub.h"

#include <cstdlib>

namespace quorvel {

// Reads the hub address from the environment, treating an empty variable as unset, and adds a
// slash only when missing.
std::string model_hub_base_url() {
    const char* configured = std::getenv("QUORVEL_MODEL_HUB");
    std::string base = configured && *configured ? configured : "https://huggingface.co/";
    if (base.back() != '/') base += '/';
    return base;
}

}  // namespace quorvel
