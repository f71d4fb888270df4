/*
 * Hands out one shared set of counters, built on first use.
 */
#include "dict/dict_counters.h"

DictCounters& Counters() {
  static DictCounters counters;
  return counters;
}
