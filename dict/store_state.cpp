/*
 * Owns the single StoreState that all callers share.
 */
#include "dict/store_state.h"

StoreState& Store() {
  // Built once, on first call, even when threads race.
  static StoreState state;
  return state;
}
