/*
 * Decodes and encodes UTF-8, with one strict decoder behind the validity check, the two repairs
 * and the trimming. Each of these walks the text by the length that decode_utf8_at reports, valid
 * or not. That length is at least 1, so every walk moves on and ends.
 */
#include "launcher/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace launcher {

namespace {

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

}  // namespace

DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length;
  char32_t value;
  // Bounds of the second byte exclude overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char second_low = 0x80, second_high = 0xBF;
  // 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
    value = lead & 0x1F;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    const bool continues = pos + i < text.size() &&
                           (i == 1 ? in_range(byte(i), second_low, second_high)
                                   : in_range(byte(i), 0x80, 0xBF));
    // The byte that fails is not consumed, so decoding resumes on it: in E2 82 'z' the length is 2
    // and 'z' survives.
    if (!continues) return {kReplacementCharacter, i, false};
    // Six bits per continuation byte: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  // Most text is ASCII: skip it eight bytes at a time.
  while (pos + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    // A set top bit in any of the eight bytes means non-ASCII. `pos` then still points at the
    // start of the word, which is a code point boundary because all before it is ASCII. The mask
    // is the same in every byte, so byte order does not matter.
    if (word & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < text.size()) {
    DecodedCodePoint decoded = decode_utf8_at(text, pos);
    if (!decoded.valid) return false;
    pos += decoded.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedCodePoint decoded = decode_utf8_at(text, pos);
    if (decoded.valid) {
      out.append(text.substr(pos, decoded.length));
    } else {
      // Three bytes may stand for a single bad one, so the result can outgrow the reserve.
      append_utf8(out, kReplacementCharacter);
    }
    pos += decoded.length;
  }
  return out;
}

std::string drop_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedCodePoint decoded = decode_utf8_at(text, pos);
    if (decoded.valid) out.append(text.substr(pos, decoded.length));
    pos += decoded.length;
  }
  return out;
}

bool is_white_space(char32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 ||
         cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedCodePoint decoded = decode_utf8_at(text, begin);
    if (!is_white_space(decoded.code_point)) break;
    begin += decoded.length;
  }
  // `end` moves only past code points that are not white space, so inner blanks stay and trailing
  // ones fall off. UTF-8 is read forwards here, as the decoder has no way back. An invalid
  // sequence decodes to U+FFFD and counts as text.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const DecodedCodePoint decoded = decode_utf8_at(text, pos);
    pos += decoded.length;
    if (!is_white_space(decoded.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

// The ranges follow the payload of each length: 7, 11, 16 and 21 bits. U+00E9 gives 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9. `cp` is not checked, so the caller must pass a real code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace launcher
