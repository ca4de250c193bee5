// The self-update's checks: addresses, versions, the release record and its
// signature, the manifest offer, hashes of bytes and files, and the shape a
// download must have.
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "base/encoding.hpp"
#include "base/text.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "update/update.hpp"

namespace wombly {

namespace {

// Both the key parser and the signature check reject any other length before OpenSSL is reached.
constexpr size_t ED25519_KEY_BYTES = 32;
constexpr size_t ED25519_SIGNATURE_BYTES = 64;

// The Windows executable format's fixed numbers.
constexpr size_t PE_HEADER_OFFSET_FIELD = 0x3C;
constexpr uint32_t PE_MACHINE_X64 = 0x8664;
constexpr uint32_t PE_EXECUTABLE_IMAGE = 0x0002;
constexpr uint32_t PE_LIBRARY = 0x2000;
constexpr uint32_t PE_OPTIONAL_HEADER_64 = 0x20B;

// An optional '+', then decimal digits only: an empty part, letters or a value past 2^64-1 give 0,
// so "1.x" compares as 1.0 and "+3" as 3.
uint64_t version_number(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return 0;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 10);
    // from_chars takes no sign, so only digits get this far; anything left
    // over, or a value past 64 bits, is not a number.
    if (error != std::errc() || end != part.data() + part.size()) return 0;
    return value;
}

}  // namespace

std::string update_site_url() { return platform::service_url(UPDATE_URL_ENV, UPDATE_SITE_URL); }

std::string update_public_key_hex() { return platform::service_url(UPDATE_PUBLIC_KEY_ENV, UPDATE_PUBLIC_KEY_HEX); }

// The clamp keeps a minus sign out of the query: -5 gives "t=0". The site is joined as given, so
// it must carry no trailing '/'.
std::string manifest_url(std::string_view site, int64_t unix_seconds) {
    return std::string(site) + "/version.json?t=" + std::to_string(std::max<int64_t>(unix_seconds, 0));
}

// The name is neither escaped nor checked here; install_update calls update_file_name_ok before it
// builds this address.
std::string download_url(std::string_view site, std::string_view file) {
    return std::string(site) + "/" + std::string(file);
}

VersionParts::VersionParts(std::string_view text) : rest_(text) {}

// Each call cuts rest_ at the next '.', so "1..2" yields 1, 0, 2; done_ is set only once no '.'
// remains, which is why "" still yields one 0.
std::optional<uint64_t> VersionParts::next() {
    if (done_) return std::nullopt;
    const size_t dot = rest_.find('.');
    const std::string_view part = rest_.substr(0, dot);
    if (dot == std::string_view::npos) done_ = true;
    else rest_.remove_prefix(dot + 1);
    return version_number(part);
}

// Any number of leading 'v's goes after trimming, so " vv2.1 " gives [2, 1]; the result always
// holds at least one part.
std::vector<uint64_t> parse_version(std::string_view text) {
    text = trim_ascii(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::vector<uint64_t> out;
    VersionParts parts(text);
    while (auto n = parts.next()) out.push_back(*n);
    return out;
}

// Parts compare as numbers, not text: [1, 10] is newer than [1, 9], and [1, 2, 0] is newer than
// [1, 2].
bool is_newer_version(const std::vector<uint64_t>& remote, const std::vector<uint64_t>& local) {
    // Lexicographic order is exactly "first difference decides, a longer
    // list wins over its own prefix".
    return std::lexicographical_compare(local.begin(), local.end(), remote.begin(), remote.end());
}

ReleaseTrust ReleaseTrust::real() {
    return ReleaseTrust{update_public_key_hex(), std::string(UPDATE_PLATFORM), std::string(APP_VERSION)};
}

// Only the hash is normalized; platform and version go in exactly as the manifest wrote them, so
// any change to either breaks the signature.
std::string release_record_text(const UpdateInfo& info) {
    const std::string hash = ascii_lower(trim_ascii(info.sha256));
    return std::string(HTTP_PRODUCT_WORD) + '\n' + info.platform + '\n' + info.version + '\n' +
           std::to_string(info.size) + '\n' + hash + '\n';
}

std::optional<std::string> release_refusal(const UpdateInfo& info, const ReleaseTrust& trust) {
    if (trust.platform.empty()) return std::string("this build does not update itself, nothing was changed");
    // A key override that cannot be read lets nothing through rather than
    // skip the check.
    const std::optional<std::vector<uint8_t>> key = parse_update_public_key(trust.public_key_hex);
    if (!key) return std::string("release check failed (bad update key), nothing was changed");
    if (!update_signature_valid(release_record_text(info), info.signature, *key))
        return std::string("release check failed (bad signature), nothing was changed");
    // Signed, so the project named these; they must still fit this build.
    if (info.platform != trust.platform)
        return "release is for another platform (" + info.platform + "), nothing was changed";
    // With a local "1.4", a record "1.4.0" passes as newer and "1.3.9" is refused.
    if (!is_newer_version(parse_version(info.version), parse_version(trust.local_version)))
        return "release " + info.version + " is not newer than " + trust.local_version + ", nothing was changed";
    // The installer passes this size as the download's limit, so these bounds also cap what a
    // download may hold in memory.
    if (info.size < MIN_UPDATE_BYTES || info.size > MAX_UPDATE_BYTES)
        return "release size of " + std::to_string(info.size) + " bytes is not that of the program, nothing was changed";
    return std::nullopt;
}

std::optional<UpdateInfo> update_offer_in(std::string_view manifest_body, const ReleaseTrust& trust) {
    auto parsed = UpdateInfo::deserialize(manifest_body);
    auto* info = std::get_if<UpdateInfo>(&parsed);
    // A parse failure and a refusal both give nothing and their texts are dropped, which keeps the
    // periodic check silent.
    if (!info || release_refusal(*info, trust)) return std::nullopt;
    return std::move(*info);
}

// Slashes of either kind and any "..", even inside a name such as "a..exe", are refused, so the
// name cannot leave the site's folder or the executable's folder.
bool update_file_name_ok(std::string_view file) {
    return file.find('/') == std::string_view::npos && file.find('\\') == std::string_view::npos &&
           file.find("..") == std::string_view::npos;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return hex_encode(std::span(digest, length));
}

// Reads in 64 KiB pieces, so a large executable is never held whole in memory.
std::string file_sha256_hex(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    std::vector<char> piece(1 << 16);
    while (ok && in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // gcount covers the short last read, whose failure ends the loop; a count of zero adds
        // nothing.
        ok = EVP_DigestUpdate(context, piece.data(), static_cast<size_t>(in.gcount())) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // eof tells a read that reached the end from one that stopped on an error, which must not
    // yield a hash of part of the file.
    ok = ok && in.eof() && EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    return ok ? hex_encode(std::span(digest, length)) : std::string();
}

bool update_hash_matches(std::string_view computed_hex, std::string_view manifest_hash) {
    // An empty computed hash never matches, so an unreadable file or a failed digest cannot count
    // as a match, even against an empty manifest hash.
    return !computed_hex.empty() && equals_ignoring_ascii_case(computed_hex, trim_ascii(manifest_hash));
}

std::optional<std::vector<uint8_t>> parse_update_public_key(std::string_view hex) {
    // Each pair of digits gives one byte with the first digit high, so "a0" becomes 0xA0 (160).
    if (hex.size() != 2 * ED25519_KEY_BYTES) return std::nullopt;
    std::vector<uint8_t> key;
    key.reserve(ED25519_KEY_BYTES);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit_value(hex[i]), low = hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return key;
}

bool update_signature_valid(std::string_view bytes, std::string_view signature_base64,
                            const std::vector<uint8_t>& public_key) {
    // Blanks around the Base64 are trimmed first; a failed decode, a signature other than 64 bytes
    // or a key other than 32 bytes is invalid before OpenSSL is called.
    const std::optional<std::string> signature = base64_decode(trim_ascii(signature_base64));
    if (!signature || signature->size() != ED25519_SIGNATURE_BYTES || public_key.size() != ED25519_KEY_BYTES)
        return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
    if (key == nullptr) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself, so the digest is NULL and the whole
    // message goes in one call.
    const bool valid = context != nullptr && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                       EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()),
                                        signature->size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

bool looks_like_program(const std::vector<uint8_t>& bytes) {
    // The minimum size also keeps the fixed reads below in range: offset 0x3C plus four bytes lies
    // well inside 1 MiB.
    if (bytes.size() < MIN_UPDATE_BYTES || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    // Little-endian reads: the bytes 0x64, 0x86 give 0x8664.
    auto u16_at = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    auto u32_at = [&](size_t at) { return u16_at(at) | u16_at(at + 2) << 16; };
    // The DOS header's last field says where the PE header starts: its
    // signature, then the file header (machine at +4, characteristics at
    // +22), then the optional header (its magic at +24).
    const size_t pe = u32_at(PE_HEADER_OFFSET_FIELD);
    // The furthest read below ends at pe + 25, so any offset above size - 26 would run past the
    // end; the size minimum keeps the subtraction from wrapping.
    if (pe > bytes.size() - 26) return false;
    if (bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 || bytes[pe + 3] != 0) return false;
    const uint32_t characteristics = u16_at(pe + 22);
    return u16_at(pe + 4) == PE_MACHINE_X64 && (characteristics & PE_EXECUTABLE_IMAGE) != 0 &&
           (characteristics & PE_LIBRARY) == 0 && u16_at(pe + 24) == PE_OPTIONAL_HEADER_64;
}

std::string format_save_update_error(const std::error_code& error) {
    return "could not save the update: " + error.message();
}

std::string format_replace_exe_error(const std::error_code& error) {
    return "could not replace the exe: " + error.message();
}

std::string format_start_error(std::string_view error) {
    return "could not start the new version: " + std::string(error);
}

void add_after_update_arg(std::vector<std::string>& args) { args.emplace_back(AFTER_UPDATE_ARG); }

std::variant<std::filesystem::path, std::string> current_exe_path() {
    std::filesystem::path exe = platform::executable_path();
    // An empty path from the platform is the only failure reported; callers return its text or
    // skip their work.
    if (exe.empty()) return std::string("cannot find the running executable");
    return exe;
}

}  // namespace wombly
