/*
 * Gives the state and its store the same clock, copying before the move.
 */
#include "src/state/app_state.h"

#include <utility>

namespace vt::state {

void set_clock(AppState& state, store::Clock clock) {
  state.clock = clock;
  state.store.clock = std::move(clock);
}

}  // namespace vt::state
