// PDFs built object by object, with an exact cross-reference table.
#include "support/pdf_files.h"

#include <vector>

namespace quorvel::testing {

namespace {

// Deflate's bits: header fields least significant bit first, Huffman codes most significant bit first.
class BitWriter {
  public:
    void bits(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1u);
    }
    void code(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1u);
    }
    std::string finish() {
        if (used_ > 0) out_ += static_cast<char>(current_);
        used_ = 0;
        current_ = 0;
        return std::move(out_);
    }

  private:
    void bit(std::uint32_t b) {
        current_ |= static_cast<unsigned char>(b << used_);
        if (++used_ == 8) {
            out_ += static_cast<char>(current_);
            used_ = 0;
            current_ = 0;
        }
    }
    std::string out_;
    unsigned char current_ = 0;
    int used_ = 0;
};

// The zlib checksum of `count` bytes that are all `byte`.
std::uint32_t adler32_of_run(std::uint64_t count, unsigned char byte) {
    constexpr std::uint64_t kMod = 65521;
    const std::uint64_t n = count % kMod;
    const std::uint64_t a = (1 + n * byte) % kMod;
    // B is the sum of A after each byte: count + byte * count * (count + 1) / 2.
    const std::uint64_t half = count % 2 == 0 ? (count / 2) % kMod * ((count + 1) % kMod) % kMod
                                              : n * (((count + 1) / 2) % kMod) % kMod;
    const std::uint64_t b = (n + byte * half) % kMod;
    return static_cast<std::uint32_t>((b << 16) | a);
}

// A zlib stream of one fixed-Huffman block: one blank, then copies of 258 bytes at distance 1.
std::string zlib_blanks(std::uint64_t copies) {
    BitWriter w;
    w.bits(1, 1);           // the last block
    w.bits(1, 2);           // fixed Huffman codes
    w.code(0x30 + ' ', 8);  // the literal blank
    for (std::uint64_t i = 0; i < copies; ++i) {
        w.code(0xC0 + (285 - 280), 8);  // length 258
        w.code(0, 5);                   // distance 1
    }
    w.code(0, 7);  // end of block
    const std::uint32_t sum = adler32_of_run(1 + 258 * copies, ' ');
    std::string out = "\x78\x01" + w.finish();
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((sum >> shift) & 0xFF);
    return out;
}

}  // namespace

std::string one_page_pdf(const std::string& content, const std::string& stream_keys) {
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + stream_keys + " >>\nstream\n" + content +
            "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string text_line_pdf(const std::string& line) {
    return one_page_pdf("BT /F1 24 Tf 72 700 Td (" + line + ") Tj ET");
}

std::string flate_bomb_pdf(std::uint64_t spaces) {
    return one_page_pdf(zlib_blanks(spaces > 1 ? (spaces - 1) / 258 : 0), " /Filter /FlateDecode");
}

std::string nested_arrays_pdf(std::size_t depth) {
    return one_page_pdf(std::string(depth, '[') + std::string(depth, ']'));
}

}  // namespace quorvel::testing
