// A safetensors weights file mapped read-only into memory: its header parsed and checked, each tensor a
// view of the mapping, and the float dtypes converted to 32-bit floats on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

struct SafeTensor {
    std::string dtype;                 // "F32", "F16", "BF16", "F64", or another safetensors dtype
    std::vector<std::uint64_t> shape;  // outermost first, as written
    std::span<const std::byte> data;   // inside the mapping
};

class SafetensorsFile {
  public:
    // Maps the file and reads its header; the text says what failed (the operating system's or the JSON
    // reader's message, a repeated tensor name, offsets outside the data).
    static std::variant<SafetensorsFile, std::string> open(const std::filesystem::path& path);

    SafetensorsFile(SafetensorsFile&& other) noexcept;
    SafetensorsFile& operator=(SafetensorsFile&& other) noexcept;
    SafetensorsFile(const SafetensorsFile&) = delete;
    SafetensorsFile& operator=(const SafetensorsFile&) = delete;
    ~SafetensorsFile();

    const SafeTensor* find(const std::string& name) const;

  private:
    SafetensorsFile() = default;
    void release();

    void* mapping_ = nullptr;
    size_t mapped_bytes_ = 0;
    std::map<std::string, SafeTensor> tensors_;
};

std::uint64_t element_count(const SafeTensor& tensor);

// F64, F32, F16 and BF16: the dtypes `copy_as_f32` converts.
bool is_float_dtype(const std::string& dtype);

// Writes the tensor's values as 32-bit floats to `out` (element_count values); the reason when its dtype
// is not a float type.
std::optional<std::string> copy_as_f32(const SafeTensor& tensor, float* out);

}  // namespace quorvel
