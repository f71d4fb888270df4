#pragma once

#include <iconv.h>

namespace kanadamari {

// Owns one iconv conversion descriptor, or none ((iconv_t)-1, what a failed iconv_open returns);
// closes it with iconv_close when destroyed or reset. Move-only. The descriptor keeps a shift
// state between calls, so its owner uses it from one thread at a time.
class IconvDescriptor {
 public:
  IconvDescriptor() = default;
  // Takes what iconv_open returned, failure included.
  explicit IconvDescriptor(iconv_t descriptor) : descriptor_(descriptor) {}
  ~IconvDescriptor() { Reset(); }
  IconvDescriptor(IconvDescriptor&& other) noexcept : descriptor_(other.Release()) {}
  IconvDescriptor& operator=(IconvDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;

  iconv_t Get() const { return descriptor_; }
  bool Valid() const { return descriptor_ != None(); }
  // Gives up ownership without closing.
  iconv_t Release() {
    iconv_t descriptor = descriptor_;
    descriptor_ = None();
    return descriptor;
  }
  // Closes the held descriptor (if any) and takes `descriptor`.
  void Reset(iconv_t descriptor = None()) {
    if (Valid()) ::iconv_close(descriptor_);
    descriptor_ = descriptor;
  }

 private:
  static iconv_t None() { return reinterpret_cast<iconv_t>(-1); }

  iconv_t descriptor_ = None();
};

}  // namespace kanadamari
