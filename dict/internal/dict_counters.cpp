#include "dict/internal/dict_counters.h"

DictCounters& Counters() {
  static DictCounters counters;
  return counters;
}
