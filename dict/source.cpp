#include "dict/source.h"

bool IsRemoteEntry(const std::string& text) {
  return text.starts_with("skkserv://") || text.starts_with("http://") ||
         text.starts_with("https://");
}
