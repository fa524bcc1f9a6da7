// The model hub's base address, one setting shared by every model download: QUORVEL_MODEL_HUB when set,
// else the public Hugging Face hub. Always ends in "/".
#pragma once

#include <string>

namespace quorvel {

std::string model_hub_base_url();

}  // namespace quorvel
