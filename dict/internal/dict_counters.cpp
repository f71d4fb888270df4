/*
 * Holds the one set of counters the whole process shares.
 */
#include "dict/internal/dict_counters.h"

namespace kanadamari {

DictCounters& Counters() {
  static DictCounters counters;
  return counters;
}

}  // namespace kanadamari
