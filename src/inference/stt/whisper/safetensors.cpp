// The safetensors layout: an 8-byte little-endian header length, a JSON header naming each tensor's
// dtype, shape and data offsets (relative to the end of the header), then the raw data.
#include "inference/stt/whisper/safetensors.h"

#include "core/json_read.h"
#include "core/unique_fd.h"
#include "inference/stt/whisper/json_unique.h"

#include <ggml.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel {

namespace {

using whisper::Json;

// The reference reader's bound: a header above 100 MB is refused before it is parsed.
constexpr std::uint64_t kMaxHeaderBytes = 100'000'000;

// clang-format off
struct DtypeSize { const char* name; std::uint64_t bytes; };
// Element widths, used to check each tensor's byte length. Integer and 8-bit types are listed too,
// so a file containing them still opens; they are refused only if the network asks for such a
// tensor as a weight.
constexpr DtypeSize kDtypes[] = {
    {"BOOL", 1}, {"U8", 1}, {"I8", 1}, {"F8_E5M2", 1}, {"F8_E4M3", 1}, {"I16", 2}, {"U16", 2}, {"F16", 2},
    {"BF16", 2}, {"I32", 4}, {"U32", 4}, {"F32", 4}, {"F64", 8}, {"I64", 8}, {"U64", 8},
};
// clang-format on

std::optional<std::uint64_t> dtype_bytes(const std::string& name) {
    for (const DtypeSize& dtype : kDtypes)
        if (name == dtype.name) return dtype.bytes;
    return std::nullopt;
}

// Reads errno, so it must be called before anything else can overwrite the failing call's value.
std::string os_error(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// One header entry into a tensor view; the reason when it does not describe data inside `data`.
std::variant<SafeTensor, std::string> read_entry(const std::string& name, const Json& entry,
                                                 std::span<const std::byte> data) {
    if (auto mismatch = json_read::check_object(entry)) return name + ": " + *mismatch;
    auto dtype = entry.find("dtype");
    auto shape = entry.find("shape");
    auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || shape == entry.end() || offsets == entry.end())
        return name + ": needs dtype, shape and data_offsets";
    if (auto mismatch = json_read::check_string(*dtype)) return name + ": " + *mismatch;
    auto element_bytes = dtype_bytes(dtype->get<std::string>());
    if (!element_bytes) return name + ": unknown dtype " + dtype->get<std::string>();

    SafeTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    if (!shape->is_array()) return name + ": " + json_read::invalid_type(*shape, "a sequence");
    // Starts at one element's width and is multiplied by each dimension, so an empty shape means
    // one element. F16 with shape [384, 80, 3] gives 2 × 384 × 80 × 3 = 184,320 bytes.
    std::uint64_t bytes = *element_bytes;
    for (const Json& dim : *shape) {
        if (auto mismatch = json_read::check_u64(dim)) return name + ": " + *mismatch;
        std::uint64_t size = dim.get<std::uint64_t>();
        // Tested before multiplying, since a wrapped product could equal a small data range and
        // let a huge shape through. A size of 0 skips the division and makes the total 0.
        if (size != 0 && bytes > UINT64_MAX / size) return name + ": shape too large";
        bytes *= size;
        tensor.shape.push_back(size);
    }
    // The element count is tested before either offset is indexed.
    if (!offsets->is_array() || offsets->size() != 2 || json_read::check_u64((*offsets)[0]) ||
        json_read::check_u64((*offsets)[1]))
        return name + ": data_offsets must be two unsigned integers";
    std::uint64_t begin = (*offsets)[0].get<std::uint64_t>();
    std::uint64_t end = (*offsets)[1].get<std::uint64_t>();
    // With begin no greater than end, and end inside the data, the subtraction below cannot wrap
    // and the view cannot leave the mapping.
    if (begin > end || end > data.size()) return name + ": data_offsets outside the data";
    // An exact match is what lets `copy_as_f32` read by element count without checking bounds
    // again.
    if (end - begin != bytes) return name + ": data_offsets do not match its dtype and shape";
    tensor.data = data.subspan(begin, end - begin);
    return tensor;
}

}  // namespace

// Maps the whole file, validates the header length, parses the header and turns each entry into a
// view. One bad entry fails the whole open, even if nobody would have asked for that tensor.
std::variant<SafetensorsFile, std::string> SafetensorsFile::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_error("cannot open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_error("cannot read", path);
    auto file_bytes = static_cast<std::uint64_t>(info.st_size);
    // The length prefix alone takes 8 bytes; this also keeps `file_bytes - 8` below from wrapping.
    if (file_bytes < 8)
        return std::string("header too small: the file has ") + std::to_string(file_bytes) + " bytes";

    SafetensorsFile file;
    // Stored in `file` at once, so each later error return unmaps it through the destructor. The
    // mapping stays valid after the descriptor is closed.
    file.mapping_ = ::mmap(nullptr, file_bytes, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (file.mapping_ == MAP_FAILED) {
        // MAP_FAILED is not null, and `release` would otherwise try to unmap it.
        file.mapping_ = nullptr;
        return os_error("cannot map", path);
    }
    file.mapped_bytes_ = file_bytes;
    const auto* bytes = static_cast<const std::byte*>(file.mapping_);

    std::uint64_t header_bytes = 0;
    // Builds the number from the most significant byte down, whatever the host's byte order: bytes
    // 10 02 followed by six zeros, in hex, give 0x0210, or 528.
    for (int i = 7; i >= 0; --i)
        header_bytes = (header_bytes << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    if (header_bytes > kMaxHeaderBytes) return "header too large: " + std::to_string(header_bytes) + " bytes";
    // Compared by subtraction so that no sum can overflow; a file of 100 bytes allows a header of
    // at most 92.
    if (header_bytes > file_bytes - 8)
        return "header length " + std::to_string(header_bytes) + " runs past the end of the file";

    std::string_view header(reinterpret_cast<const char*>(bytes + 8), header_bytes);
    whisper::JsonRead read = whisper::parse_json_unique_keys(header);
    if (read.error) return "header: " + *read.error;
    if (auto mismatch = json_read::check_object(read.value)) return "header: " + *mismatch;

    // Offsets in the header count from here, not from the start of the file.
    std::span<const std::byte> data(bytes + 8 + header_bytes, file_bytes - 8 - header_bytes);
    for (const auto& [name, entry] : read.value.items()) {
        // Free-form metadata rather than a tensor, so it has no dtype or offsets to read.
        if (name == "__metadata__") continue;
        auto tensor = read_entry(name, entry, data);
        if (auto* why = std::get_if<std::string>(&tensor)) return *why;
        file.tensors_.emplace(name, std::get<SafeTensor>(std::move(tensor)));
    }
    return file;
}

// The mapping keeps its address, so the moved tensor views stay valid. The source is left with a
// null mapping, and its destructor unmaps nothing.
SafetensorsFile::SafetensorsFile(SafetensorsFile&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
      tensors_(std::move(other.tensors_)) {}

SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&& other) noexcept {
    // Without this test, assigning an object to itself would unmap its own data.
    if (this != &other) {
        release();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
        tensors_ = std::move(other.tensors_);
    }
    return *this;
}

SafetensorsFile::~SafetensorsFile() {
    release();
}

// Can be called repeatedly, since a null mapping is skipped. The tensor table is cleared too,
// because its views point into the memory just unmapped.
void SafetensorsFile::release() {
    if (mapping_) ::munmap(mapping_, mapped_bytes_);
    mapping_ = nullptr;
    mapped_bytes_ = 0;
    tensors_.clear();
}

// The pointer is into this object's table and lasts until the object is destroyed or assigned to;
// an unknown name gives null.
const SafeTensor* SafetensorsFile::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

std::uint64_t element_count(const SafeTensor& tensor) {
    // An empty shape counts as 1 element and any zero dimension gives 0. For tensors from `open`
    // the product cannot overflow, as `read_entry` has already bounded the larger byte count.
    std::uint64_t count = 1;
    for (std::uint64_t dim : tensor.shape)
        count *= dim;
    return count;
}

bool is_float_dtype(const std::string& dtype) {
    // Must list the same dtypes as the branches of `copy_as_f32`.
    return dtype == "F32" || dtype == "F16" || dtype == "BF16" || dtype == "F64";
}

std::optional<std::string> copy_as_f32(const SafeTensor& tensor, float* out) {
    const std::uint64_t count = element_count(tensor);
    const std::byte* in = tensor.data.data();
    if (tensor.dtype == "F32") {
        std::memcpy(out, in, count * sizeof(float));
    } else if (tensor.dtype == "F16") {
        static_assert(sizeof(ggml_fp16_t) == 2);
        for (std::uint64_t i = 0; i < count; ++i) {
            ggml_fp16_t half;
            // Copied rather than read through a pointer, since a header of any length may leave
            // the data unaligned.
            std::memcpy(&half, in + 2 * i, 2);
            out[i] = ggml_fp16_to_fp32(half);
        }
    } else if (tensor.dtype == "BF16") {
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint16_t high;
            std::memcpy(&high, in + 2 * i, 2);
            // BF16 is the upper half of a 32-bit float, so shifting restores it exactly: 0x3F80
            // becomes 0x3F800000, which is 1.0.
            std::uint32_t word = std::uint32_t(high) << 16;
            std::memcpy(out + i, &word, 4);
        }
    } else if (tensor.dtype == "F64") {
        for (std::uint64_t i = 0; i < count; ++i) {
            double value;
            std::memcpy(&value, in + 8 * i, 8);
            // Narrowing rounds away the digits a 32-bit float cannot hold.
            out[i] = static_cast<float>(value);
        }
    } else {
        return "dtype " + tensor.dtype + " is not a float type";
    }
    return std::nullopt;
}

}  // namespace quorvel
