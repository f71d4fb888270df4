#include "common/text_converter.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/alloc.h"
#include "common/log.h"

namespace kanadamari {

namespace {

constexpr std::size_t kFirstCapacity = 1024;

const char* IconvName(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf8 ? "UTF-8" : "EUC-JISX0213";
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

void TextConverter::Reserve(std::size_t size) {
  if (size <= capacity_) return;
  std::size_t capacity = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
  while (capacity < size) capacity *= 2;
  ReAllocOwnedOrExit(&buffer_, capacity);
  capacity_ = capacity;
}

const IconvDescriptor& TextConverter::Descriptor(TextEncoding to) {
  int which = static_cast<int>(to);
  if (!opened_[which]) {
    TextEncoding from = to == TextEncoding::kUtf8 ? TextEncoding::kEuc : TextEncoding::kUtf8;
    descriptors_[which].Reset(iconv_open(IconvName(to), IconvName(from)));
    int error = errno;
    opened_[which] = true;
    // Without it every dictionary in the other encoding falls silent for this client.
    if (!descriptors_[which].Valid()) {
      std::string message = std::string("cannot convert from ") + EncodingName(from) + " to " +
                            EncodingName(to) + " (iconv)";
      LogDiagnostic(message.c_str(), error);
    }
  }
  return descriptors_[which];
}

bool TextConverter::AppendConverted(TextEncoding to, std::string_view text) {
  if (text.empty()) return true;
  if (IsAscii(text)) {
    Reserve(length_ + text.size());
    std::memcpy(buffer_.get() + length_, text.data(), text.size());
    length_ += text.size();
    return true;
  }
  const IconvDescriptor& opened = Descriptor(to);
  if (!opened.Valid()) return false;
  iconv_t descriptor = opened.Get();
  ++iconvCalls_;
  iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
  std::size_t start = length_;
  // One EUC byte becomes at most two UTF-8 bytes (a two-byte code that is a base and a combining
  // mark becomes six), and UTF-8 does not grow into EUC; E2BIG grows the buffer all the same.
  Reserve(length_ + 3 * text.size());
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  bool ending = false;
  for (;;) {
    char* out = buffer_.get() + length_;
    std::size_t outLeft = capacity_ - length_;
    // Once the input is taken, a call without input writes a base character that was held back
    // in case a combining mark followed.
    std::size_t result = ending ? iconv(descriptor, nullptr, nullptr, &out, &outLeft)
                                : iconv(descriptor, &in, &inLeft, &out, &outLeft);
    int error = errno;
    length_ = static_cast<std::size_t>(out - buffer_.get());
    if (result != static_cast<std::size_t>(-1)) {
      if (ending) return true;
      ending = true;
    } else if (error == E2BIG) {
      Reserve(capacity_ + 1);
    } else {
      length_ = start;
      return false;
    }
  }
}

bool TextConverter::Convert(TextEncoding from, TextEncoding to, std::string_view text,
                            std::string_view* converted) {
  if (from == to || IsAscii(text)) {
    *converted = text;
    return true;
  }
  length_ = 0;
  if (!AppendConverted(to, text)) return false;
  *converted = std::string_view(buffer_.get(), length_);
  return true;
}

std::string_view TextConverter::ConvertCandidates(TextEncoding from, TextEncoding to,
                                                  std::string_view text) {
  if (from == to || IsAscii(text)) return text;
  length_ = 0;
  // Each candidate is the text between one "/" and the next; "/" is never part of a multibyte
  // character in either encoding. Bytes before the first "/" (none in a well-formed entry) are
  // treated as a candidate of their own.
  std::size_t at = 0;
  while (at < text.size()) {
    bool slash = text[at] == '/';
    std::size_t start = slash ? at + 1 : at;
    std::size_t next = text.find('/', start);
    if (next == std::string_view::npos) next = text.size();
    std::size_t before = length_;
    if (slash) {
      Reserve(length_ + 1);
      buffer_.get()[length_++] = '/';
    }
    if (!AppendConverted(to, text.substr(start, next - start))) length_ = before;
    at = next;
  }
  return std::string_view(buffer_ != nullptr ? buffer_.get() : text.data(), length_);
}

}  // namespace kanadamari
