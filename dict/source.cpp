#include "dict/source.h"

namespace kanadamari {

bool IsRemoteEntry(const std::string& text) {
  return text.starts_with("skkserv://") || text.starts_with("http://") ||
         text.starts_with("https://");
}

}  // namespace kanadamari
